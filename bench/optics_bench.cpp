// Cost of the optics per evaluation, against two floors:
//   tmm_floor   a lean std::complex<double> 2x2 transfer-matrix kernel of the
//               same stacks (the floor of any transfer-matrix code);
//   math_floor  the math-library calls one evaluation makes, on the arguments
//               it passes them (both recorded by kelvara_math_census), timed
//               alone (the floor of any implementation of the same exact
//               arithmetic).
// Two more timings of the same calls put the math floor in context:
//   math_synthetic  the same numbers of calls on arguments drawn at random
//                   over wide ranges (the cost of a call depends on its
//                   argument: the optics' own arguments are cheaper);
//   math_chain      the recorded calls made strictly one after another, each
//                   waiting for the one before (no overlap between calls).
// After the runs a table gives each workload's time and its ratios to the
// floors, and each hemispherical call's cost in optics-only evaluations of the
// same stack (target: below 200; the program exits with 1 if one is not).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "coherent/coherent_stack.h"
#include "incoherent/incoherent_stack.h"
#include "math_call_counts.h"
#include "transfer_matrix_floor.h"

namespace {

using kelvara_bench::kAngle;
using kelvara_bench::kWavelength;
using Cx = std::complex<double>;

std::string kind_of(const std::string& name) { return name.substr(0, name.find('/')); }
std::string stack_of(const std::string& name) { return name.substr(name.find('/') + 1); }
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A stack as plain std::complex indices for the floor kernel.
struct FloorStack {
  std::vector<Cx> index;
  std::vector<double> thickness;
  int substrate;
};

FloorStack floor_stack(const std::string& stack) {
  const kelvara_bench::StackArrays s = kelvara_bench::stack_named(stack);
  FloorStack f;
  for (const kelvara::LayerIndex& l : s.layers()) f.index.emplace_back(l.index.re, l.index.im);
  f.thickness = s.thickness;
  f.substrate = kelvara::thickest_layer(s.thickness.data(), s.count());
  return f;
}

// The 180 polar angles of the hemispherical sums.
std::vector<double> hemispherical_angles() {
  std::vector<double> angles;
  double theta = 0.1;
  do {
    angles.push_back(theta);
    theta = theta + 0.5;
  } while (theta < 89.9);
  return angles;
}

void run_tmm_floor(benchmark::State& state, const std::string& workload) {
  const std::string kind = kind_of(workload);
  const FloorStack f = floor_stack(stack_of(workload));
  const int n = static_cast<int>(f.index.size());
  const bool incoherent = kind.find("incoh") != std::string::npos;
  const std::vector<double> angles = starts_with(kind, "hemi") ? hemispherical_angles() : std::vector<double>{kAngle};
  double rt[2];
  for (auto _ : state) {
    for (double angle : angles) {
      if (incoherent) {
        kelvara_bench::incoherent_floor(n, f.index.data(), f.thickness.data(), f.substrate, kWavelength, angle, rt);
      } else {
        const kelvara_bench::FloorPowers p =
            kelvara_bench::transfer_matrix_floor(n, f.index.data(), f.thickness.data(), kWavelength, angle);
        rt[0] = p.rp + p.rs;
        rt[1] = p.tp + p.ts;
      }
      benchmark::DoNotOptimize(rt);
    }
  }
}

// Arguments cycled through so that no call can be folded or hoisted, drawn
// over wide ranges (ratios within +-10, angles over a full turn, exponents in
// [-5, 1]); the square roots of every floor take theirs from here.
struct MathArguments {
  double ratio[256], angle[256], exponent[256], unit[256], positive[256];
  MathArguments() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 256; ++i) {
      ratio[i] = 20.0 * u(rng) - 10.0;
      angle[i] = 6.283185307179586 * u(rng);
      exponent[i] = 6.0 * u(rng) - 5.0;
      unit[i] = 2.0 * u(rng) - 1.0;
      positive[i] = 10.0 * u(rng);
    }
  }
};

void run_math_synthetic(benchmark::State& state, const kelvara_bench::MathCallCount& c) {
  static const MathArguments a;
  unsigned k = 0;
  for (auto _ : state) {
    for (long i = 0; i < c.atan; ++i) benchmark::DoNotOptimize(std::atan(a.ratio[k++ & 255u]));
    for (long i = 0; i < c.sin; ++i) benchmark::DoNotOptimize(std::sin(a.angle[k++ & 255u]));
    for (long i = 0; i < c.cos; ++i) benchmark::DoNotOptimize(std::cos(a.angle[k++ & 255u]));
    for (long i = 0; i < c.sincos; ++i) {
      double s, co;
      ::sincos(a.angle[k++ & 255u], &s, &co);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(co);
    }
    for (long i = 0; i < c.exp; ++i) benchmark::DoNotOptimize(std::exp(a.exponent[k++ & 255u]));
    for (long i = 0; i < c.asin; ++i) benchmark::DoNotOptimize(std::asin(a.unit[k++ & 255u]));
    for (long i = 0; i < c.pow; ++i) {
      const double base = a.positive[k & 255u];
      const double exponent = a.unit[(k + 1) & 255u];
      ++k;
      benchmark::DoNotOptimize(std::pow(base, exponent));
    }
    for (long i = 0; i < c.sqrt; ++i) benchmark::DoNotOptimize(std::sqrt(a.positive[k++ & 255u]));
  }
}

// The calls of one evaluation on the arguments it passes them, in the order
// made within each function.
void run_math_floor(benchmark::State& state, const kelvara_bench::MathCallCount& c,
                    const kelvara_bench::MathCallArguments& a) {
  static const MathArguments synthetic;
  unsigned k = 0;
  for (auto _ : state) {
    for (long i = 0; i < c.atan; ++i) benchmark::DoNotOptimize(std::atan(a.atan[i]));
    for (long i = 0; i < c.sin; ++i) benchmark::DoNotOptimize(std::sin(a.sin[i]));
    for (long i = 0; i < c.cos; ++i) benchmark::DoNotOptimize(std::cos(a.cos[i]));
    for (long i = 0; i < c.sincos; ++i) {
      double s, co;
      ::sincos(a.sincos[i], &s, &co);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(co);
    }
    for (long i = 0; i < c.exp; ++i) benchmark::DoNotOptimize(std::exp(a.exp[i]));
    for (long i = 0; i < c.asin; ++i) benchmark::DoNotOptimize(std::asin(a.asin[i]));
    for (long i = 0; i < c.pow; ++i) benchmark::DoNotOptimize(std::pow(a.pow[2 * i], a.pow[2 * i + 1]));
    // Square roots are an instruction whose cost does not depend on the argument.
    for (long i = 0; i < c.sqrt; ++i) benchmark::DoNotOptimize(std::sqrt(synthetic.positive[k++ & 255u]));
  }
}

// The recorded calls made one after another, each waiting for the result of
// the one before (its argument plus 0 times that result, which cannot be
// folded): the time the calls take when none can overlap another. An
// evaluation overlaps some of its calls, not all: many of them feed the next.
void run_math_chain(benchmark::State& state, const kelvara_bench::MathCallCount& c,
                    const kelvara_bench::MathCallArguments& a) {
  static const MathArguments synthetic;
  unsigned k = 0;
  volatile double zero_source = 0.0;
  const double zero = zero_source;
  double last = 0.0;
  for (auto _ : state) {
    for (long i = 0; i < c.atan; ++i) last = std::atan(a.atan[i] + zero * last);
    for (long i = 0; i < c.sin; ++i) last = std::sin(a.sin[i] + zero * last);
    for (long i = 0; i < c.cos; ++i) last = std::cos(a.cos[i] + zero * last);
    for (long i = 0; i < c.sincos; ++i) {
      double s, co;
      ::sincos(a.sincos[i] + zero * last, &s, &co);
      last = s + co;
    }
    for (long i = 0; i < c.exp; ++i) last = std::exp(a.exp[i] + zero * last);
    for (long i = 0; i < c.asin; ++i) last = std::asin(a.asin[i] + zero * last);
    for (long i = 0; i < c.pow; ++i) last = std::pow(a.pow[2 * i] + zero * last, a.pow[2 * i + 1]);
    for (long i = 0; i < c.sqrt; ++i) last = std::sqrt(synthetic.positive[k++ & 255u] + zero * last);
    benchmark::DoNotOptimize(last);
  }
}

// One hemispherical call against 180 optics-only evaluations of the same stack
// at the same 180 angles, and against the literal loop of per-angle
// evaluations that assemble the layer indices at every angle, timed (thread
// CPU time) interleaved in the same iterations so that a drifting machine
// load affects all three alike. Counters: the hemispherical call and the literal loop in
// units of one optics-only evaluation (their mean over the 180 angles).
// CPU time of the calling thread in seconds (unlike wall time, it does not
// count the time the thread waits for a core on a busy machine).
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void run_hemi_in_evaluations(benchmark::State& state, const std::string& stack, kelvara_bench::HemiCase hemi) {
  const kelvara_bench::StackArrays s = kelvara_bench::stack_named(stack);
  const std::vector<kelvara::LayerIndex> layers = s.layers();
  const std::vector<double> angles = hemispherical_angles();
  const int32_t n = s.count();
  const int32_t pol = kelvara_bench::kPolarization;
  const double temperature = kelvara_bench::kTemperature;
  double hemi_s = 0.0, optics_s = 0.0, literal_s = 0.0;
  double triple[3] = {0.0, 0.0, 0.0};
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(hemi.function(n, kWavelength, temperature, s.material.data(), s.thickness.data(), pol,
                                           s.n_rows.data(), s.k_rows.data(), s.donor.data(), s.acceptor.data(),
                                           s.electron.data(), s.hole.data()));
    const double t1 = thread_seconds();
    for (double angle : angles) {
      if (hemi.coherent) {
        kelvara::coherent_stack_rt(n, kWavelength, angle, layers.data(), s.thickness.data(), pol, triple);
      } else {
        kelvara::incoherent_stack_rt(n, kWavelength, angle, layers.data(), s.thickness.data(), pol, triple);
      }
      benchmark::DoNotOptimize(triple);
    }
    const double t2 = thread_seconds();
    for (double angle : angles) {
      (hemi.coherent ? kelvara_multi_coh_user_doped : kelvara_multi_incoh_user_doped)(
          n, kWavelength, temperature, angle, s.material.data(), s.thickness.data(), pol, s.n_rows.data(),
          s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(), s.hole.data(), triple);
      benchmark::DoNotOptimize(triple);
    }
    const double t3 = thread_seconds();
    hemi_s += t1 - t0;
    optics_s += t2 - t1;
    literal_s += t3 - t2;
  }
  const double per_evaluation = optics_s / static_cast<double>(angles.size());
  state.counters["hemi_in_evals"] = hemi_s / per_evaluation;
  state.counters["literal_in_evals"] = literal_s / per_evaluation;
}

// Collects the CPU time per iteration (ns) of every benchmark while printing as
// usual: the single run, or the median when --benchmark_repetitions is given
// (the better figure on a busy machine).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!single && !median) continue;
      ns[r.run_name.str()] = r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      for (const auto& c : r.counters) counters[r.run_name.str()][c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The floor kernel must compute the same R and T as the library, or it is no yardstick.
bool floor_agrees() {
  double worst = 0.0;
  for (const char* stack : {"coherent3", "coherent5", "coherent10", "coherent50", "wafer"}) {
    const kelvara_bench::StackArrays s = kelvara_bench::stack_named(stack);
    const std::vector<kelvara::LayerIndex> layers = s.layers();
    const FloorStack f = floor_stack(stack);
    const int n = s.count();
    double lib[3];
    kelvara::coherent_stack_rt(n, kWavelength, kAngle, layers.data(), s.thickness.data(), 0, lib);
    const kelvara_bench::FloorPowers p =
        kelvara_bench::transfer_matrix_floor(n, f.index.data(), f.thickness.data(), kWavelength, kAngle);
    worst =
        std::fmax(worst, std::fmax(std::fabs(lib[0] - 0.5 * (p.rp + p.rs)), std::fabs(lib[1] - 0.5 * (p.tp + p.ts))));
    if (kelvara::incoherent_stack_in_contract(n, s.material.data(), s.thickness.data(), true)) {
      double rt[2];
      kelvara_bench::incoherent_floor(n, f.index.data(), f.thickness.data(), f.substrate, kWavelength, kAngle, rt);
      kelvara::incoherent_stack_rt(n, kWavelength, kAngle, layers.data(), s.thickness.data(), 0, lib);
      worst = std::fmax(worst, std::fmax(std::fabs(lib[0] - rt[0]), std::fabs(lib[1] - rt[1])));
    }
  }
  std::printf("transfer-matrix floor vs library: largest |dR|, |dT| = %.2e\n\n", worst);
  return worst < 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!floor_agrees()) {
    std::fprintf(stderr, "the transfer-matrix floor does not compute the library's R and T\n");
    return 1;
  }

  const std::vector<kelvara_bench::Workload> workloads = kelvara_bench::library_workloads();
  std::map<std::string, const kelvara_bench::MathCallCount*> counts;
  for (const auto& c : kelvara_bench::kMathCallCounts) counts[c.workload] = &c;
  std::map<std::string, const kelvara_bench::MathCallArguments*> arguments;
  for (const auto& a : kelvara_bench::kMathCallArguments) arguments[a.workload] = &a;
  for (const kelvara_bench::Workload& w : workloads) {
    benchmark::RegisterBenchmark(w.name.c_str(), [w](benchmark::State& state) {
      for (auto _ : state) w.run();
    });
    benchmark::RegisterBenchmark(("tmm_floor/" + w.name).c_str(), run_tmm_floor, w.name);
    const kelvara_bench::MathCallCount& c = *counts.at(w.name);
    const kelvara_bench::MathCallArguments& a = *arguments.at(w.name);
    benchmark::RegisterBenchmark(("math_floor/" + w.name).c_str(), run_math_floor, c, a);
    benchmark::RegisterBenchmark(("math_synthetic/" + w.name).c_str(), run_math_synthetic, c);
    benchmark::RegisterBenchmark(("math_chain/" + w.name).c_str(), run_math_chain, c, a);
  }

  for (const char* stack : {"wafer", "coherent5"}) {
    for (const kelvara_bench::HemiCase& h : kelvara_bench::kHemiCases) {
      benchmark::RegisterBenchmark((std::string("in_evaluations/") + h.name + "/" + stack).c_str(),
                                   run_hemi_in_evaluations, std::string(stack), h)
          ->Unit(benchmark::kMicrosecond);
    }
  }

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto time_of = [&](const std::string& name) {
    const auto it = reporter.ns.find(name);
    return it == reporter.ns.end() ? std::nan("") : it->second;
  };
  std::printf("\n%-28s %11s %11s %7s %11s %7s %11s %7s %11s %7s   %s\n", "workload", "ns/eval", "tmm floor", "x tmm",
              "math floor", "x math", "synthetic", "x synth", "chain", "x chain",
              "math calls: atan sin cos sincos exp asin pow sqrt");
  for (const kelvara_bench::Workload& w : workloads) {
    const double t = time_of(w.name);
    if (std::isnan(t)) continue;
    const double tmm = time_of("tmm_floor/" + w.name);
    const double math = time_of("math_floor/" + w.name);
    const double synthetic = time_of("math_synthetic/" + w.name);
    const double chain = time_of("math_chain/" + w.name);
    const kelvara_bench::MathCallCount& c = *counts.at(w.name);
    std::printf("%-28s %11.0f %11.0f %7.2f %11.0f %7.2f %11.0f %7.2f %11.0f %7.2f   %ld %ld %ld %ld %ld %ld %ld %ld\n",
                w.name.c_str(), t, tmm, t / tmm, math, t / math, synthetic, t / synthetic, chain, t / chain, c.atan,
                c.sin, c.cos, c.sincos, c.exp, c.asin, c.pow, c.sqrt);
  }

  std::printf(
      "\nhemispherical call and literal per-angle loop (indices reassembled at every angle) in\n"
      "optics-only evaluations of the same stack over the same 180 angles (target: call < 200):\n");
  bool all_met = true;
  for (const auto& entry : reporter.counters) {
    if (!starts_with(entry.first, "in_evaluations/")) continue;
    const double hemi = entry.second.at("hemi_in_evals");
    const double literal = entry.second.at("literal_in_evals");
    const bool met = hemi < 200.0;
    all_met = all_met && met;
    std::printf("  %-28s call %6.1f  literal loop %6.1f  %s\n", stack_of(entry.first).c_str(), hemi, literal,
                met ? "met" : "MISSED");
  }
  return all_met ? 0 : 1;
}
