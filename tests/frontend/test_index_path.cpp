// Stacks holding data materials go through the index-level entries. The
// stacks the material-code entries could already take (data in layers 1 and
// up, as constant rows (0, 0, n), (0, 0, k)) must give the same bits there,
// and a data material or a dispersion may now be the incidence medium.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"

namespace fe = kelvara::frontend;

// Allocations of the whole program, counted: a computation over many points
// must not allocate per point.
namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// Every plain form goes to malloc and free, so that each pointer is released
// by the allocator that made it (sanitizers check that).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The material-code arrays of a stack whose data layers (1 and up) hold the
// data's n and k at (wavelength, temperature) as constant rows.
fe::LayerArrays code_arrays(const fe::Stack& stack, double wavelength, double temperature) {
  fe::LayerArrays a = fe::to_arrays(stack, temperature);
  for (std::size_t i = 1; i < stack.layers.size(); ++i) {
    if (stack.layers[i].material != fe::Material::data) continue;
    const fe::Nk nk = stack.layers[i].data->nk(wavelength, temperature);
    a.n_coefficients[3 * (i - 1) + 2] = nk.n;
    a.k_coefficients[3 * (i - 1) + 2] = nk.k;
  }
  return a;
}

}  // namespace

// The DLL's thick-substrate computation of stacks holding data: the same bits
// as its material-code entries on the same indices.
TEST(IndexPath, DataStacksKeepTheBitsOfTheMaterialCodeEntries) {
  struct Case {
    const char* line;
    fe::Treatment treatment;
  };
  const fe::Treatment dll{fe::Solver::dll_substrate, 0};
  const Case cases[] = {
      {"vacuum | nitride 0.08 | W/Ordal 0.05 | silicon 725 | Al/Rakic 0.2 | vacuum", dll},
      {"vacuum | W/Ordal 0.05 | doped-silicon 500 donors=1e19 | dispersion 0.1 n=0,0.01,1.9 k=1e-3 | vacuum", dll},
  };
  const std::vector<fe::Point> points{{1.2, 0.0, 300.0}, {2.5, 35.0, 300.0}, {4.0, 70.0, 450.0}, {9.0, 10.0, 450.0}};
  const std::int32_t polarizations[] = {KELVARA_P, KELVARA_S, KELVARA_MEAN};
  for (const Case& c : cases) {
    const fe::Stack stack = fe::parse_stack_line(c.line);
    for (std::int32_t polarization : polarizations) {
      const auto selector = static_cast<fe::Polarization>(polarization);
      const auto rta = fe::evaluate_rta(stack, c.treatment, selector, points);
      const auto hemi = fe::evaluate_hemispherical(stack, c.treatment, selector, points);
      for (std::size_t i = 0; i < points.size(); ++i) {
        const fe::Point& p = points[i];
        const fe::LayerArrays a = code_arrays(stack, p.wavelength_um, p.temperature_k);
        double expected[3];
        kelvara_multi_incoh_user_doped(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                                       a.thickness.data(), polarization, a.n_coefficients.data(),
                                       a.k_coefficients.data(), a.donor_concentration.data(),
                                       a.acceptor_concentration.data(), a.free_electron_concentration.data(),
                                       a.free_hole_concentration.data(), expected);
        const auto hemi_of = kelvara_hemi_incoh;
        const auto opaque_of = kelvara_hemi_incoh_opaque;
        const double absorptance = hemi_of(
            a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(), a.thickness.data(), polarization,
            a.n_coefficients.data(), a.k_coefficients.data(), a.donor_concentration.data(),
            a.acceptor_concentration.data(), a.free_electron_concentration.data(), a.free_hole_concentration.data());
        const double one_minus_r = opaque_of(
            a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(), a.thickness.data(), polarization,
            a.n_coefficients.data(), a.k_coefficients.data(), a.donor_concentration.data(),
            a.acceptor_concentration.data(), a.free_electron_concentration.data(), a.free_hole_concentration.data());
        SCOPED_TRACE(std::string(c.line) + ", point " + std::to_string(i) + ", polarization " +
                     std::to_string(polarization));
        EXPECT_TRUE(same_bits(rta[i].R, expected[0]) && same_bits(rta[i].T, expected[1]) &&
                    same_bits(rta[i].A, expected[2]))
            << rta[i].R << " " << expected[0];
        EXPECT_TRUE(same_bits(hemi[i].absorptance, absorptance) && same_bits(hemi[i].one_minus_r, one_minus_r));
      }
    }
  }
}

// An incidence medium given as data or as a dispersion is the same medium as
// the built-in one of the same index: fused silica as a table of its own
// values at the points against the built-in silica (material codes), and a
// constant dispersion against a table of that constant (rta and hemispherical).
TEST(IndexPath, DataAndDispersionAsIncidenceMedium) {
  const std::vector<fe::Point> points{{1.0, 0.0, 300.0}, {1.5, 30.0, 300.0}, {2.0, 50.0, 300.0}};
  const auto silica = fe::evaluate_nk(fe::parse_material("silica"), points);
  const std::string silica_file = ::testing::TempDir() + "/silica-incidence.csv";
  const std::string constant_file = ::testing::TempDir() + "/constant-incidence.csv";
  {
    std::FILE* f = std::fopen(silica_file.c_str(), "w");
    std::FILE* g = std::fopen(constant_file.c_str(), "w");
    ASSERT_TRUE(f && g);
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::fprintf(f, "%.17g %.17g %.17g\n", points[i].wavelength_um, silica[i].n, silica[i].k);
      std::fprintf(g, "%.17g 1.7 0.002\n", points[i].wavelength_um);
    }
    std::fclose(f);
    std::fclose(g);
  }
  const std::string films = " | W/Ordal 0.02 | silicon 500 | vacuum";
  const std::pair<std::string, std::string> pairs[] = {{"silica", silica_file},
                                                       {"dispersion n=1.7 k=0.002", constant_file}};
  for (const auto& [first, second] : pairs) {
    const fe::Stack a = fe::parse_stack_line(first + films);
    const fe::Stack b = fe::parse_stack_line(second + films);
    fe::Treatment wafer;  // the general solver, the 500 µm silicon incoherent
    wafer.thick_layers = 1u << 2;
    for (const fe::Treatment& treatment :
         {fe::Treatment::coherent(), wafer, fe::Treatment{fe::Solver::dll_substrate, 1u << 2}}) {
      SCOPED_TRACE(first + ", " + fe::treatment_name(treatment));
      const auto rta_a = fe::evaluate_rta(a, treatment, fe::Polarization::mean, points);
      const auto rta_b = fe::evaluate_rta(b, treatment, fe::Polarization::mean, points);
      const auto hemi_a = fe::evaluate_hemispherical(a, treatment, fe::Polarization::p, points);
      const auto hemi_b = fe::evaluate_hemispherical(b, treatment, fe::Polarization::p, points);
      for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_TRUE(same_bits(rta_a[i].R, rta_b[i].R) && same_bits(rta_a[i].T, rta_b[i].T)) << i;
        EXPECT_TRUE(same_bits(hemi_a[i].absorptance, hemi_b[i].absorptance) &&
                    same_bits(hemi_a[i].one_minus_r, hemi_b[i].one_minus_r))
            << i;
      }
    }
  }
}

// Data materials' indices are resolved on the engine's threads: over many
// points, ordered as sweeps over angles (a wavelength's indices reused) and
// as sweeps over wavelengths (resolved at every point), with a temperature
// series among the layers, every thread count gives the bits of the
// material-code entry at each point; and a long run stops when asked.
TEST(IndexPath, DataIndicesOnThreadsKeepTheirBitsAndStopWhenAsked) {
  const fe::Stack stack =
      fe::parse_stack_line("vacuum | W/Ordal 0.01 | silica 0.2 | Si/Franta 500 | Al/Rakic 0.1 | vacuum");
  std::vector<fe::Point> by_angle, by_wavelength;
  for (int w = 0; w < 400; ++w)
    for (double angle : {0.0, 30.0, 60.0, 80.0})
      by_angle.push_back(fe::Point{1.0 + 0.01 * w, angle, w % 3 == 0 ? 300.0 : 450.0});
  for (double angle : {0.0, 30.0, 60.0, 80.0})
    for (int w = 0; w < 400; ++w) by_wavelength.push_back(fe::Point{1.0 + 0.01 * w, angle, w % 3 == 0 ? 300.0 : 450.0});
  for (const auto* points : {&by_angle, &by_wavelength}) {
    std::vector<double> expected(3 * points->size());
    for (std::size_t i = 0; i < points->size(); ++i) {
      const fe::Point& p = (*points)[i];
      const fe::LayerArrays a = code_arrays(stack, p.wavelength_um, p.temperature_k);
      kelvara_multi_incoh_user_doped(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                                     a.thickness.data(), KELVARA_MEAN, a.n_coefficients.data(), a.k_coefficients.data(),
                                     a.donor_concentration.data(), a.acceptor_concentration.data(),
                                     a.free_electron_concentration.data(), a.free_hole_concentration.data(),
                                     &expected[3 * i]);
    }
    for (unsigned threads : {1u, 3u, 0u}) {
      const auto rta = fe::evaluate_rta(stack, fe::Treatment{fe::Solver::dll_substrate, 0}, fe::Polarization::mean,
                                        *points, fe::EngineOptions{threads, {}});
      ASSERT_EQ(std::memcmp(rta.data(), expected.data(), expected.size() * sizeof(double)), 0)
          << (points == &by_angle ? "by angle" : "by wavelength") << ", threads " << threads;
    }
  }

  // A point allocates nothing, on any thread (the threads' own tables and
  // the run's bookkeeping aside): 10^5 distinct wavelengths, a handful of
  // allocations.
  std::vector<fe::Point> distinct;
  for (int i = 0; i < 100'000; ++i) distinct.push_back(fe::Point{1.0 + 2e-5 * i, 45.0, 300.0 + (i % 7) * 20.0});
  for (unsigned threads : {1u, 0u}) {
    std::vector<fe::Rta> out(distinct.size());
    const fe::EngineOptions options{threads, {}};
    fe::evaluate_rta(stack, fe::Treatment{fe::Solver::dll_substrate, 0}, fe::Polarization::mean, distinct.data(),
                     distinct.size(), out.data(), options);
    const std::size_t before = allocations.load();
    fe::evaluate_rta(stack, fe::Treatment{fe::Solver::dll_substrate, 0}, fe::Polarization::mean, distinct.data(),
                     distinct.size(), out.data(), options);
    EXPECT_LT(allocations.load() - before, 200u) << "threads " << threads;
  }

  // Stopped by the progress callback: Cancelled soon, not after every point.
  std::vector<fe::Point> many;
  for (int i = 0; i < 2'000'000; ++i) many.push_back(fe::Point{1.0 + 1e-6 * i, 45.0, 300.0});
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::size_t calls = 0, done_when_stopped = 0;
    fe::EngineOptions options{threads, [&](std::size_t done, std::size_t) {
                                done_when_stopped = done;
                                return ++calls < 2;
                              }};
    EXPECT_THROW(
        fe::evaluate_rta(stack, fe::Treatment{fe::Solver::dll_substrate, 0}, fe::Polarization::mean, many, options),
        fe::Cancelled);
    EXPECT_EQ(calls, 2u);
    EXPECT_LT(done_when_stopped, many.size() / 2);
  }
}
