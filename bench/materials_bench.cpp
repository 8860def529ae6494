// Cost of optical constants from data in a sweep: a 10^6-point sweep (1000
// wavelengths x 1000 angles) of a three-layer stack whose film and exit
// medium are tabulated (W/Ordal on the Si/Franta temperature series), against
// the same sweep with constant-index layers. The tables are read once, when
// the stack is parsed, outside the timed loop; per point the engine looks up
// n and k of each data layer and makes the same library call as for constant
// layers. Target: tabulated <= 1.2 x constant. One thread, so that the ratio
// is of work, not of scheduling.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvara/frontend/frontend.h"

namespace {

namespace fe = kelvara::frontend;

std::vector<fe::Point> sweep() {
  std::vector<double> wavelengths, angles;
  for (int i = 0; i < 1000; ++i) wavelengths.push_back(0.7 + 0.019 * i);  // 0.7 - 19.7 µm
  for (int i = 0; i < 1000; ++i) angles.push_back(0.089 * i);             // 0 - 88.9 degrees
  return fe::make_grid(wavelengths, angles, {300.0});
}

void run(benchmark::State& state, const std::string& line) {
  const fe::Stack stack = fe::parse_stack_line(line);
  const std::vector<fe::Point> points = sweep();
  std::vector<fe::Rta> out(points.size());
  fe::EngineOptions options;
  options.threads = 1;
  for (auto _ : state) {
    fe::evaluate_rta(stack, fe::Treatment::coherent(), fe::Polarization::mean, points.data(), points.size(), out.data(),
                     options);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points.size()));
}

void BM_SweepConstantLayers(benchmark::State& state) {
  run(state, "vacuum | dispersion 0.05 n=3.1 k=3.4 | dispersion n=3.42 k=0.001");
}
void BM_SweepTabulatedLayers(benchmark::State& state) { run(state, "vacuum | W/Ordal 0.05 | Si/Franta"); }

BENCHMARK(BM_SweepConstantLayers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SweepTabulatedLayers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
