// The general layered solver against the index-level computations of the
// DLL path on the same stacks, per point:
//   rta/<stack>/dll      kelvara_stack_rta, one call per point
//   rta/<stack>/general  kelvara_general_rta on a batch of the same points
//   hemi/<stack>/dll     kelvara_stack_hemi (the fixed 180-angle sum)
//   hemi/<stack>/general kelvara_general_hemi (adaptive, default 1e-8)
// Stacks (indices of the built-in materials at 1 um, 300 K): coherent5 and
// coherent50 (films on silicon, all coherent), wafer (vacuum | oxide 0.1 |
// silicon 725 | nitride 0.08 | vacuum, the silicon incoherent) and wafer49
// (23 films on either side of the silicon: 49 layers, the most the
// single-substrate computation takes). Points: 1 um, angles spread over
// 0..80 deg, mean of p and s. After the runs a table gives the ratios of the
// per-point times (medians of the repetitions), dll / general, with the
// targets. Run with --benchmark_repetitions=N (N >= 5 on a loaded machine)
// and --benchmark_enable_random_interleaving=true, so that the repetitions of
// the two halves of a ratio alternate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"

namespace {

constexpr int64_t kPoints = 1024;

struct Case {
  std::string name;
  int32_t treatment;  // of the DLL path: KELVARA_COHERENT or KELVARA_INCOHERENT
  int32_t layers;
  std::vector<double> n, k, thickness;
  std::vector<int32_t> coherence;
  // The batch: per-point indices, wavelengths and angles.
  std::vector<double> batch_n, batch_k, wavelength, angle;
};

kelvara_bench::StackArrays wafer49() {
  std::vector<int32_t> material{0};
  std::vector<double> thickness{0.0};
  const int32_t codes[] = {3, 1, 2};
  const double d[] = {0.08, 0.3, 0.1};
  for (int j = 0; j < 23; ++j) {
    material.push_back(codes[j % 3]);
    thickness.push_back(d[j % 3]);
  }
  material.push_back(1);
  thickness.push_back(725.0);
  for (int j = 0; j < 23; ++j) {
    material.push_back(codes[(j + 1) % 3]);
    thickness.push_back(d[(j + 1) % 3]);
  }
  material.push_back(0);
  thickness.push_back(0.0);
  return kelvara_bench::with_rows(std::move(material), std::move(thickness));
}

Case make_case(const std::string& name) {
  const kelvara_bench::StackArrays s = name == "wafer49" ? wafer49() : kelvara_bench::stack_named(name);
  Case c;
  c.name = name;
  c.layers = s.count();
  c.thickness = s.thickness;
  for (const kelvara::LayerIndex& l : s.layers()) {
    c.n.push_back(l.n);
    c.k.push_back(l.k);
  }
  const bool wafer = name.rfind("wafer", 0) == 0;
  c.treatment = wafer ? KELVARA_INCOHERENT : KELVARA_COHERENT;
  c.coherence.assign(c.layers, KELVARA_LAYER_COHERENT);
  if (wafer) c.coherence[kelvara::thickest_layer(c.thickness.data(), c.layers)] = KELVARA_LAYER_INCOHERENT;
  for (int64_t p = 0; p < kPoints; ++p) {
    c.batch_n.insert(c.batch_n.end(), c.n.begin(), c.n.end());
    c.batch_k.insert(c.batch_k.end(), c.k.begin(), c.k.end());
    c.wavelength.push_back(kelvara_bench::kWavelength);
    c.angle.push_back(80.0 * static_cast<double>(p) / static_cast<double>(kPoints));
  }
  return c;
}

const Case& case_named(const std::string& name) {
  static std::map<std::string, Case> cases;
  auto it = cases.find(name);
  if (it == cases.end()) it = cases.emplace(name, make_case(name)).first;
  return it->second;
}

void rta_dll(benchmark::State& state, const std::string& name) {
  const Case& c = case_named(name);
  double result[3];
  for (auto _ : state) {
    for (int64_t p = 0; p < kPoints; ++p) {
      kelvara_stack_rta(c.layers, c.n.data(), c.k.data(), c.thickness.data(), c.wavelength[p], c.angle[p], 0,
                        c.treatment, result);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void rta_general(benchmark::State& state, const std::string& name) {
  const Case& c = case_named(name);
  std::vector<double> r(kPoints), t(kPoints), a(kPoints);
  for (auto _ : state) {
    kelvara_general_rta(c.layers, c.coherence.data(), c.thickness.data(), kPoints, c.batch_n.data(), c.batch_k.data(),
                        c.wavelength.data(), c.angle.data(), 0, r.data(), t.data(), a.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void hemi_dll(benchmark::State& state, const std::string& name) {
  const Case& c = case_named(name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvara_stack_hemi(c.layers, c.n.data(), c.k.data(), c.thickness.data(),
                                                kelvara_bench::kWavelength, 0, c.treatment, KELVARA_ABSORPTANCE));
  }
  state.SetItemsProcessed(state.iterations());
}

void hemi_general(benchmark::State& state, const std::string& name) {
  const Case& c = case_named(name);
  const double wavelength = kelvara_bench::kWavelength;
  double a = 0.0;
  for (auto _ : state) {
    kelvara_general_hemi(c.layers, c.coherence.data(), c.thickness.data(), 1, c.n.data(), c.k.data(), &wavelength, 0,
                         0.0, &a, nullptr);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}

// Collects each run's time per item (real time per iteration / items).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0.0)
        per_item[run.benchmark_name()].push_back(1.0 / items->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> per_item;
};

// The median of the repetitions: on a loaded machine a few runs are slowed.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, double>> rta_stacks = {
      {"coherent5", 10.0}, {"wafer", 10.0}, {"coherent50", 8.0}, {"wafer49", 8.0}};
  const std::vector<std::string> hemi_stacks = {"coherent5", "wafer"};
  // Each pair registered side by side, so that the two halves of a ratio run
  // close together in time on a loaded machine.
  for (const auto& [stack, target] : rta_stacks) {
    benchmark::RegisterBenchmark(("rta/" + stack + "/dll").c_str(), rta_dll, stack);
    benchmark::RegisterBenchmark(("rta/" + stack + "/general").c_str(), rta_general, stack);
  }
  for (const std::string& stack : hemi_stacks) {
    benchmark::RegisterBenchmark(("hemi/" + stack + "/dll").c_str(), hemi_dll, stack);
    benchmark::RegisterBenchmark(("hemi/" + stack + "/general").c_str(), hemi_general, stack);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %14s %14s %8s %8s\n", "per point", "dll (ns)", "general (ns)", "ratio", "target");
  auto row = [&](const std::string& kind, const std::string& stack, double target) {
    const double dll = median(reporter.per_item[kind + "/" + stack + "/dll"]) * 1e9;
    const double general = median(reporter.per_item[kind + "/" + stack + "/general"]) * 1e9;
    if (dll > 0.0 && general > 0.0) {
      std::printf("%-22s %14.1f %14.1f %8.1f %8.0f\n", (kind + "/" + stack).c_str(), dll, general, dll / general,
                  target);
    }
  };
  for (const auto& [stack, target] : rta_stacks) row("rta", stack, target);
  for (const std::string& stack : hemi_stacks) row("hemi", stack, 30.0);
  benchmark::Shutdown();
  return 0;
}
