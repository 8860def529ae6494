// A reference for the emittance integral, shared by its tests and by the
// accuracy program under bench/.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/radiometry/planck.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"
#include "radiometry/quadrature.h"

namespace kelvara::frontend {

// The covered emittance of a stack at T on a fixed, fine partition: every
// switch point at that temperature (silicon's absorption thresholds among
// them) and every table node an edge, the pieces between them no wider than
// widest_ratio in wavelength (1.01: 1 %), the 15-point Kronrod rule on each. A reference that
// shares nothing with the adaptive choices of the integral under test.
inline double fixed_partition_emittance(const Stack& stack, double temperature, bool hemispherical, double widest_ratio,
                                        const EngineOptions& options = {}) {
  const SpectralCoverage coverage = spectral_coverage(stack);
  const Treatment treatment = resolve_treatment(stack, TreatmentChoice::automatic);
  std::vector<double> knots{coverage.shortest_um, coverage.longest_um};
  for (const auto& list : {switch_points_at(coverage, temperature), coverage.nodes_um})
    for (double x : list)
      if (x > coverage.shortest_um && x < coverage.longest_um) knots.push_back(x);
  std::sort(knots.begin(), knots.end());
  knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
  std::vector<double> edges{knots.front()};
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
    const int parts =
        std::max(1, static_cast<int>(std::ceil(std::log(knots[i + 1] / knots[i]) / std::log(widest_ratio))));
    for (int k = 1; k < parts; ++k) edges.push_back(knots[i] * std::pow(knots[i + 1] / knots[i], double(k) / parts));
    edges.push_back(knots[i + 1]);
  }
  std::vector<Point> points;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    double x[detail::kKronrodPoints];
    detail::kronrod_nodes(edges[e], edges[e + 1], x);
    for (double xi : x) points.push_back(Point{xi, 0.0, temperature});
  }
  std::vector<double> emittance(points.size());
  if (hemispherical) {
    const auto h = evaluate_hemispherical(stack, treatment, Polarization::mean, points, options);
    for (std::size_t i = 0; i < h.size(); ++i) emittance[i] = h[i].absorptance;
  } else {
    const auto r = evaluate_rta(stack, treatment, Polarization::mean, points, options);
    for (std::size_t i = 0; i < r.size(); ++i) emittance[i] = r[i].A;
  }
  double numerator = 0.0, denominator = 0.0;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    double f[detail::kKronrodPoints], g[detail::kKronrodPoints];
    for (int n = 0; n < detail::kKronrodPoints; ++n) {
      const std::size_t i = e * detail::kKronrodPoints + static_cast<std::size_t>(n);
      g[n] = planck::spectral_radiance(points[i].wavelength_um, temperature);
      f[n] = emittance[i] * g[n];
    }
    numerator += detail::kronrod_rule(edges[e], edges[e + 1], f).integral;
    denominator += detail::kronrod_rule(edges[e], edges[e + 1], g).integral;
  }
  return numerator / denominator;
}

}  // namespace kelvara::frontend
