#include "bench_cases.h"

#include <memory>

#include "coherent/coherent_stack.h"
#include "coherent/film_stack.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"

namespace kelvara_bench {

namespace {

// Shared, heap-held state of one workload (set up once, outside the timing).
struct Prepared {
  StackArrays stack;
  std::vector<kelvara::LayerIndex> layers;
  std::vector<kelvara::Complex> index;
  double result[3] = {0.0, 0.0, 0.0};
  double value = 0.0;
};

std::shared_ptr<Prepared> prepare(const StackArrays& s) {
  auto p = std::make_shared<Prepared>();
  p->stack = s;
  p->layers = s.layers();
  for (const auto& l : p->layers) p->index.push_back(l.index);
  return p;
}

// Complex square roots of one evaluation: the coherent computation takes one
// for sqrt(eps_0) and one per layer; the film-stack solver one per medium
// (both polarizations share it); the incoherent one solves the front (S+1
// media), reversed front (S+1) and back (N-S) stacks, whose reversed front and
// back stack share the root of their common medium 0, the substrate.
long coherent_roots(int32_t n) { return n + 1; }
long film_roots(int32_t count) { return count; }
long incoherent_roots(int32_t n, int32_t substrate) { return 2 * (substrate + 1) + (n - substrate) - 1; }

}  // namespace

const HemiCase kHemiCases[4] = {{"hemi_coh", kelvara_hemi_coh, true},
                                {"hemi_coh_opaque", kelvara_hemi_coh_opaque, true},
                                {"hemi_incoh", kelvara_hemi_incoh, false},
                                {"hemi_incoh_opaque", kelvara_hemi_incoh_opaque, false}};

std::vector<kelvara::LayerIndex> StackArrays::layers() const {
  std::vector<kelvara::LayerIndex> out(kelvara::kMaxLayers);
  const kelvara::DopingRows doping{donor.data(), acceptor.data(), electron.data(), hole.data()};
  kelvara::assemble_layer_indices(count(), material.data(), kWavelength, kTemperature, n_rows.data(), k_rows.data(),
                                  &doping, out.data());
  out.resize(material.size());
  return out;
}

StackArrays with_rows(std::vector<int32_t> material, std::vector<double> thickness) {
  StackArrays s;
  s.material = std::move(material);
  s.thickness = std::move(thickness);
  const size_t rows = s.material.size() - 1;
  s.n_rows.assign(3 * rows, 0.0);
  s.k_rows.assign(3 * rows, 0.0);
  s.donor.assign(rows, 0.0);
  s.acceptor.assign(rows, 0.0);
  s.electron.assign(rows, 0.0);
  s.hole.assign(rows, 0.0);
  return s;
}

StackArrays coherent_stack(int layer_count) {
  const int32_t film_codes[] = {3, 1, 2};
  const double film_thickness[] = {0.08, 0.3, 0.1};
  std::vector<int32_t> material = {0};
  std::vector<double> thickness = {0.0};
  for (int j = 1; j < layer_count - 1; ++j) {
    material.push_back(film_codes[(j - 1) % 3]);
    thickness.push_back(film_thickness[(j - 1) % 3]);
  }
  material.push_back(1);
  thickness.push_back(0.0);
  return with_rows(material, thickness);
}

StackArrays wafer() { return with_rows({0, 2, 1, 3, 0}, {0.0, 0.1, 725.0, 0.08, 0.0}); }

StackArrays stack_named(const std::string& name) {
  if (name == "wafer") return wafer();
  return coherent_stack(std::stoi(name.substr(std::string("coherent").size())));
}

int32_t substrate_of(const StackArrays& s) { return kelvara::thickest_layer(s.thickness.data(), s.count()); }

std::vector<Workload> library_workloads() {
  std::vector<Workload> w;
  // Optics alone, on indices assembled beforehand.
  for (const char* stack : {"coherent3", "coherent5", "coherent10", "coherent50", "wafer"}) {
    auto p = prepare(stack_named(stack));
    w.push_back({std::string("coh/") + stack,
                 [p] {
                   kelvara::coherent_stack_rt(p->stack.count(), kWavelength, kAngle, p->layers.data(),
                                              p->stack.thickness.data(), kPolarization, p->result);
                 },
                 coherent_roots(p->stack.count())});
  }
  for (const char* stack : {"wafer", "coherent5"}) {
    auto p = prepare(stack_named(stack));
    w.push_back({std::string("incoh/") + stack,
                 [p] {
                   kelvara::incoherent_stack_rt(p->stack.count(), kWavelength, kAngle, p->layers.data(),
                                                p->stack.thickness.data(), kPolarization, p->result);
                 },
                 incoherent_roots(p->stack.count(), substrate_of(p->stack))});
  }
  {
    auto p = prepare(stack_named("coherent5"));
    w.push_back({"film_stack/coherent5",
                 [p] {
                   kelvara::film_stack_rt(p->stack.count(), p->stack.thickness.data(), p->index.data(), kWavelength,
                                          kAngle, p->result, kPolarization);
                 },
                 film_roots(p->stack.count())});
  }
  // Whole C API calls, material models included.
  for (const char* stack : {"coherent3", "coherent5", "coherent10", "coherent50"}) {
    auto p = prepare(stack_named(stack));
    w.push_back({std::string("c_api_coh/") + stack,
                 [p] {
                   const StackArrays& s = p->stack;
                   kelvara_multi_coh_user(s.count(), kWavelength, kTemperature, kAngle, s.material.data(),
                                          s.thickness.data(), kPolarization, s.n_rows.data(), s.k_rows.data(),
                                          p->result);
                 },
                 coherent_roots(p->stack.count())});
  }
  {
    auto p = prepare(stack_named("wafer"));
    w.push_back({"c_api_incoh/wafer",
                 [p] {
                   const StackArrays& s = p->stack;
                   kelvara_multi_incoh_user(s.count(), kWavelength, kTemperature, kAngle, s.material.data(),
                                            s.thickness.data(), kPolarization, s.n_rows.data(), s.k_rows.data(),
                                            p->result);
                 },
                 incoherent_roots(p->stack.count(), substrate_of(p->stack))});
  }
  for (const char* stack : {"wafer", "coherent5"}) {
    for (const HemiCase& h : kHemiCases) {
      // In coherent5 the 0.3 um silicon film (layer 2) is the thickest
      // layer and serves as the incoherent "substrate".
      auto p = prepare(stack_named(stack));
      const int32_t n = p->stack.count();
      // sqrt(eps_0) of the coherent computation does not depend on the angle: taken once.
      const long roots =
          h.coherent ? 180 * (coherent_roots(n) - 1) + 1 : 180 * incoherent_roots(n, substrate_of(p->stack));
      const HemiFunction f = h.function;
      w.push_back({std::string(h.name) + "/" + stack,
                   [p, f] {
                     const StackArrays& s = p->stack;
                     p->value = f(s.count(), kWavelength, kTemperature, s.material.data(), s.thickness.data(),
                                  kPolarization, s.n_rows.data(), s.k_rows.data(), s.donor.data(), s.acceptor.data(),
                                  s.electron.data(), s.hole.data());
                   },
                   roots});
    }
  }
  return w;
}

}  // namespace kelvara_bench
