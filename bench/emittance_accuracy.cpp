// Honesty of the emittance integral's error estimate, and what it costs: for
// each case (stack, temperature, normal or hemispherical, tolerance) the
// spectral values used, the reported error estimate, the actual error against
// an independent reference and their ratio. The reference is the covered
// emittance on a fixed partition that shares nothing with the adaptive
// choices: every switch point at that temperature and every table node an
// edge, pieces no wider than 0.5 % in wavelength, the 15-point Kronrod rule on
// each. An honest estimate has 0.01 <= actual / estimate <= 1.
//
// Usage: kelvara_emittance_accuracy [reference-cache-file]
// (the references cost a few seconds each; a cache file keeps them between
// runs: lines of "key value").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixed_partition_emittance.h"
#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/radiometry/planck.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"
#include "radiometry/quadrature.h"

namespace {

using namespace kelvara::frontend;

struct Case {
  std::string name;
  std::string line;
  double temperature;
  bool hemispherical;
  double tolerance;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string wafer = "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum";
  const std::vector<std::pair<std::string, std::string>> stacks{
      {"wafer", wafer},
      {"bare", "vacuum | silicon 725 | vacuum"},
      {"doped", "vacuum | doped-silicon 725 donors=1e16 | vacuum"},
      {"W/silica", "vacuum | W/Ordal 0.01 | silica 0.3 | vacuum"},
  };
  std::vector<Case> cases;
  for (const auto& [name, line] : stacks)
    for (bool hemispherical : {false, true})
      for (double t : {300.0, 1000.0}) cases.push_back(Case{name, line, t, hemispherical, 1e-4});
  for (double tolerance : {1e-6, 1e-7, 1e-8}) cases.push_back(Case{"wafer", wafer, 300.0, true, tolerance});
  for (double tolerance : {1e-6, 1e-8}) cases.push_back(Case{"wafer", wafer, 300.0, false, tolerance});
  // Beyond the cases above: other temperatures and tolerances.
  for (double t : {500.0, 700.0, 1300.0}) cases.push_back(Case{"wafer", wafer, t, false, 1e-4});
  for (double tolerance : {1e-3, 1e-5, 1e-7}) cases.push_back(Case{"wafer", wafer, 300.0, false, tolerance});
  for (double tolerance : {1e-5, 1e-7}) cases.push_back(Case{"wafer", wafer, 600.0, true, tolerance});
  for (double tolerance : {1e-6, 1e-8}) cases.push_back(Case{"W/silica", stacks[3].second, 300.0, false, tolerance});
  cases.push_back(Case{"doped", stacks[2].second, 300.0, true, 1e-7});
  cases.push_back(Case{"bare", stacks[1].second, 600.0, false, 1e-6});

  std::map<std::string, double> cache;
  const std::string cache_path = argc > 1 ? argv[1] : "";
  if (!cache_path.empty()) {
    std::ifstream in(cache_path);
    std::string key;
    double value;
    while (in >> std::quoted(key) >> value) cache[key] = value;
  }
  std::printf("%-9s %-5s %6s %7s %6s %12s %12s %10s %s\n", "stack", "kind", "T/K", "tol", "values", "estimate",
              "actual", "ratio", "");
  for (const Case& c : cases) {
    EmittanceSettings settings;
    settings.hemispherical = c.hemispherical;
    settings.tolerance = c.tolerance;
    const EmittanceRun run =
        compute_emittance(parse_stack_line(c.line), {c.temperature}, settings, EngineOptions{8, {}});
    const EmittanceValue& v = run.values[0];
    std::ostringstream key;
    key << c.line << (c.hemispherical ? " hemi " : " normal ") << c.temperature;
    auto found = cache.find(key.str());
    if (found == cache.end()) {
      found = cache
                  .emplace(key.str(), fixed_partition_emittance(parse_stack_line(c.line), c.temperature,
                                                                c.hemispherical, 1.005, EngineOptions{8, {}}))
                  .first;
      if (!cache_path.empty()) {
        std::ofstream out(cache_path, std::ios::app);
        out.precision(17);
        out << std::quoted(key.str()) << ' ' << found->second << '\n';
      }
    }
    const double actual = std::fabs(v.covered_emittance - found->second);
    const double ratio = actual / v.error_estimate;
    std::printf("%-9s %-5s %6.0f %7.0e %6zu %12.3e %12.3e %10.3e %s\n", c.name.c_str(),
                c.hemispherical ? "hemi" : "norm", c.temperature, c.tolerance, v.evaluations, v.error_estimate, actual,
                ratio, ratio > 1.0 ? "OPTIMISTIC" : (ratio < 0.01 ? "pessimistic" : ""));
  }
  return 0;
}
