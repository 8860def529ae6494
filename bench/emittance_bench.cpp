// Cost of Planck-weighted emittance of the default example (the oxidised
// wafer with a nitride film, examples/oxidised-wafer.json) to the default
// tolerance of 1e-4 in emittance, on 8 threads:
//   TotalNormal/T          total normal emittance at T (target: 20 ms)
//   TotalHemispherical/T   total hemispherical emittance at T (target:
//                          200 ms; 300 K, the transparent wafer, costs most)
//   NormalSweep/N          total normal emittance at N temperatures from 300 K
//                          to 1300 K in one call, against
//   SeparateCalls/N        the same N temperatures in N calls of one
//                          temperature each (target: the sweep costs no more
//                          than the separate calls)
// Wall-clock time; counters give the stack evaluations, the largest error
// estimate, the time per temperature and the CPU time of all threads per
// iteration (on a machine shared with other work, cpu_all_threads / 8 is the
// wall time the 8 threads would take alone if they shared the work evenly).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/stack/stack.h"

namespace {

using namespace kelvara::frontend;

const Stack& wafer() {
  static const Stack stack = parse_stack_file(KELVARA_DEFAULT_EXAMPLE);
  return stack;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void run(benchmark::State& state, const std::vector<double>& temperatures, bool hemispherical) {
  EmittanceSettings settings;
  settings.hemispherical = hemispherical;
  const EngineOptions options{8, {}};
  EmittanceRun last;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    last = compute_emittance(wafer(), temperatures, settings, options);
    benchmark::DoNotOptimize(last.values.data());
  }
  state.counters["cpu_all_threads"] = (process_cpu_seconds() - cpu_start) /
                                      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  double worst = 0.0;
  for (const EmittanceValue& v : last.values) worst = std::max(worst, v.error_estimate);
  state.counters["evaluations"] = static_cast<double>(last.evaluations);
  state.counters["max_error_estimate"] = worst;
  state.counters["per_temperature"] =
      benchmark::Counter(static_cast<double>(temperatures.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void TotalNormal(benchmark::State& state) { run(state, {static_cast<double>(state.range(0))}, false); }
void TotalHemispherical(benchmark::State& state) { run(state, {static_cast<double>(state.range(0))}, true); }
std::vector<double> sweep(std::size_t n) {
  std::vector<double> temperatures(n);
  for (std::size_t i = 0; i < n; ++i) temperatures[i] = n == 1 ? 800.0 : 300.0 + 1000.0 * i / (n - 1);
  return temperatures;
}

void NormalSweep(benchmark::State& state) { run(state, sweep(static_cast<std::size_t>(state.range(0))), false); }

void SeparateCalls(benchmark::State& state) {
  const auto temperatures = sweep(static_cast<std::size_t>(state.range(0)));
  const EngineOptions options{8, {}};
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state)
    for (double t : temperatures)
      benchmark::DoNotOptimize(compute_emittance(wafer(), {t}, EmittanceSettings{}, options));
  state.counters["cpu_all_threads"] = (process_cpu_seconds() - cpu_start) /
                                      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["per_temperature"] =
      benchmark::Counter(static_cast<double>(temperatures.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(TotalNormal)->Arg(300)->Arg(1000)->Arg(1300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TotalHemispherical)->Arg(1000)->Arg(1300)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NormalSweep)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SeparateCalls)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
