// Every C API function called from eight threads at once must give, call for
// call, the same bits as a single-threaded run of the same inputs: the library
// keeps no state, so a difference means a data race or hidden shared state.
// The carrier-statistics diagnostic may interleave on standard output; it must
// neither corrupt results nor lose or invent characters.
//
// Built under ThreadSanitizer by scripts/test-sanitizers.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/kelvara.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 10000;

// One layer stack in the C API's plain-array layout: row r of the coefficient
// and doping arrays belongs to layer r+1. Wavelengths and thicknesses in µm,
// temperatures in K, angles in degrees, concentrations in cm^-3.
struct Stack {
  std::vector<int32_t> material;
  std::vector<double> thickness;
  std::vector<double> n_coefficients, k_coefficients;
  std::vector<double> donors, acceptors, electrons, holes;
  int32_t count() const { return static_cast<int32_t>(material.size()); }
};

Stack oxidised_wafer() {
  // vacuum | silica 0.1 | silicon 725 | nitride 0.08 | vacuum
  return {{0, 2, 1, 3, 0},
          {0, 0.1, 725, 0.08, 0},
          std::vector<double>(12, 0.0),
          std::vector<double>(12, 0.0),
          std::vector<double>(4, 0.0),
          std::vector<double>(4, 0.0),
          std::vector<double>(4, 0.0),
          std::vector<double>(4, 0.0)};
}

Stack doped_wafer() {
  // vacuum | dispersion film 0.3 | doped silicon 500 | silicon 2 | vacuum
  return {{0, 5, 6, 4, 0},
          {0, 0.3, 500, 2, 0},
          {0, 0, 0, 0.001, -0.01, 1.9, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0.0005, 0.01, 0, 0, 0, 0, 0, 0},
          {0, 1e19, 0, 0},
          {0, 2e15, 0, 0},
          {0, 9.5e18, 0, 0},
          {0, 1e3, 0, 0}};
}

Stack coherent_films() {
  // silicon nitride film pair on a dispersion substrate, exit into silica
  return {{0, 3, 5, 2, 5, 2},
          {0, 0.2, 0.05, 0.35, 1.5, 0},
          {0, 0, 0, 0, 0, 2.2, 0, 0, 0, 0, 0, 1.7, 0, 0, 0},
          {0, 0, 0, 0, 0.002, 0.1, 0, 0, 0, 0, 0, 0.02, 0, 0, 0},
          std::vector<double>(5, 0.0),
          std::vector<double>(5, 0.0),
          std::vector<double>(5, 0.0),
          std::vector<double>(5, 0.0)};
}

// What one call produced: up to three doubles and, for the version, a string.
struct Outcome {
  double value[3];
  std::string text;
};

bool same_bits(const Outcome& a, const Outcome& b) {
  return std::memcmp(a.value, b.value, sizeof a.value) == 0 && a.text == b.text;
}

// The fixed table of calls. Each entry writes into an Outcome whose values are
// preset to the same pattern, so an element a function leaves alone compares
// equal too.
struct Call {
  const char* name;
  std::function<void(Outcome&)> run;
};

std::vector<Call> call_table(const Stack& wafer, const Stack& doped, const Stack& films) {
  std::vector<Call> calls;
  auto add = [&](const char* name, std::function<void(Outcome&)> run) { calls.push_back({name, std::move(run)}); };

  add("version", [](Outcome& o) { o.text = kelvara_version(); });
  // Optical constants on both sides of the models' switch points.
  for (double wl : {0.5, 0.9, 1.2, 5.0, 15.0}) {
    add("silicon_n", [wl](Outcome& o) { o.value[0] = kelvara_silicon_n(300, wl); });
    add("silicon_k", [wl](Outcome& o) { o.value[0] = kelvara_silicon_k(900, wl); });
    add("silica_n", [wl](Outcome& o) { o.value[0] = kelvara_silica_n(wl); });
    add("silica_k", [wl](Outcome& o) { o.value[0] = kelvara_silica_k(wl); });
    add("nitride_n", [wl](Outcome& o) { o.value[0] = kelvara_nitride_n(wl); });
    add("nitride_k", [wl](Outcome& o) { o.value[0] = kelvara_nitride_k(wl); });
    add("doped_silicon_index",
        [wl](Outcome& o) { kelvara_doped_silicon_index(wl, 600, 1e19, 1e15, 8e24, 2e20, o.value); });
  }
  for (int32_t code : {int32_t{KELVARA_SILICON}, int32_t{KELVARA_FUSED_SILICA}})
    add("material_nodes", [code](Outcome& o) { o.value[0] = kelvara_material_nodes(code, 8.0, 9.0, o.value + 1, 2); });
  for (double eta : {-8.0, 0.9, 1.2, 6.0})
    add("fermi_half_integral", [eta](Outcome& o) { o.value[0] = kelvara_fermi_half_integral(eta); });
  // Carrier statistics: n-type at 300 K, p-type at 200 K, and a NaN
  // temperature, for which no root exists and the diagnostic is written.
  add("carrier_concentration", [](Outcome& o) { kelvara_carrier_concentration(1e16, 0, 0.045, 0.045, 300, o.value); });
  add("carrier_concentration", [](Outcome& o) { kelvara_carrier_concentration(0, 1e16, 0.045, 0.045, 200, o.value); });

  for (const Stack* s : {&wafer, &doped, &films}) {
    for (int32_t pol : {1, 2, 0}) {
      for (double angle : {0.0, 45.0, 80.0}) {
        add("multi_coh_user", [s, pol, angle](Outcome& o) {
          kelvara_multi_coh_user(s->count(), 4.0, 500, angle, s->material.data(), s->thickness.data(), pol,
                                 s->n_coefficients.data(), s->k_coefficients.data(), o.value);
        });
        add("multi_coh_user_doped", [s, pol, angle](Outcome& o) {
          kelvara_multi_coh_user_doped(s->count(), 4.0, 500, angle, s->material.data(), s->thickness.data(), pol,
                                       s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                       s->acceptors.data(), s->electrons.data(), s->holes.data(), o.value);
        });
        add("multi_incoh_user", [s, pol, angle](Outcome& o) {
          kelvara_multi_incoh_user(s->count(), 4.0, 500, angle, s->material.data(), s->thickness.data(), pol,
                                   s->n_coefficients.data(), s->k_coefficients.data(), o.value);
        });
        add("multi_incoh_user_doped", [s, pol, angle](Outcome& o) {
          kelvara_multi_incoh_user_doped(s->count(), 4.0, 500, angle, s->material.data(), s->thickness.data(), pol,
                                         s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                         s->acceptors.data(), s->electrons.data(), s->holes.data(), o.value);
        });
      }
    }
    add("hemi_coh", [s](Outcome& o) {
      o.value[0] = kelvara_hemi_coh(s->count(), 8.0, 300, s->material.data(), s->thickness.data(), 0,
                                    s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                    s->acceptors.data(), s->electrons.data(), s->holes.data());
    });
    add("hemi_coh_opaque", [s](Outcome& o) {
      o.value[0] = kelvara_hemi_coh_opaque(s->count(), 8.0, 300, s->material.data(), s->thickness.data(), 1,
                                           s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                           s->acceptors.data(), s->electrons.data(), s->holes.data());
    });
    add("hemi_incoh", [s](Outcome& o) {
      o.value[0] = kelvara_hemi_incoh(s->count(), 8.0, 300, s->material.data(), s->thickness.data(), 2,
                                      s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                      s->acceptors.data(), s->electrons.data(), s->holes.data());
    });
    add("hemi_incoh_opaque", [s](Outcome& o) {
      o.value[0] = kelvara_hemi_incoh_opaque(s->count(), 8.0, 300, s->material.data(), s->thickness.data(), 0,
                                             s->n_coefficients.data(), s->k_coefficients.data(), s->donors.data(),
                                             s->acceptors.data(), s->electrons.data(), s->holes.data());
    });
  }
  // Out of contract: no layers at all gives NaN.
  add("multi_coh_user", [&wafer](Outcome& o) {
    kelvara_multi_coh_user(0, 4.0, 300, 0, wafer.material.data(), wafer.thickness.data(), 0,
                           wafer.n_coefficients.data(), wafer.k_coefficients.data(), o.value);
  });
  // Film stack of four media (index pairs re, im), both polarizations.
  static const double film_thickness[4] = {0, 0.12, 0.4, 0};
  static const double film_index[8] = {1, 0, 1.46, 0, 2.0, 0.01, 3.42, 0.001};
  for (int32_t pol : {1, 2})
    for (double angle : {0.0, 60.0})
      add("film_stack_rt", [pol, angle](Outcome& o) {
        kelvara_film_stack_rt(4, film_thickness, film_index, 1.55, angle, o.value, pol);
      });
  // The general solver on per-layer indices (the wafer's silicon incoherent):
  // one point per call, and a hemispherical value.
  static const int32_t coherence[5] = {0, 0, KELVARA_LAYER_INCOHERENT, 0, 0};
  static const double general_thickness[5] = {0, 0.1, 725, 0.08, 0};
  static const double n[5] = {1, 1.45, 3.42, 2.0, 1};
  static const double k[5] = {0, 1e-4, 2e-3, 1e-3, 0};
  for (int32_t pol : {1, 2, 0})
    for (double angle : {0.0, 60.0})
      add("general_rta", [pol, angle](Outcome& o) {
        const double wavelength = 2.0;
        kelvara_general_rta(5, coherence, general_thickness, 1, n, k, &wavelength, &angle, pol, &o.value[0],
                            &o.value[1], &o.value[2]);
      });
  add("general_hemi", [](Outcome& o) {
    const double wavelength = 2.0;
    kelvara_general_hemi(5, coherence, general_thickness, 1, n, k, &wavelength, 0, 0.0, &o.value[0], &o.value[1]);
  });
  return calls;
}

Outcome fresh_outcome() {
  // A signalling-free, recognisable pattern for elements a call leaves alone.
  Outcome o;
  o.value[0] = o.value[1] = o.value[2] = -12345.678;
  return o;
}

// The carrier call whose search finds no root; only this entry writes the
// diagnostic, so it is run a fixed number of times per thread.
void diagnostic_call(Outcome& o) {
  kelvara_carrier_concentration(1e16, 0, 0.045, 0.045, std::numeric_limits<double>::quiet_NaN(), o.value);
}

TEST(Concurrency, EveryFunctionFromEightThreadsGivesTheSerialBits) {
  const Stack wafer = oxidised_wafer(), doped = doped_wafer(), films = coherent_films();
  std::vector<Call> calls = call_table(wafer, doped, films);
  calls.push_back({"carrier_concentration (no root)", diagnostic_call});
  const std::size_t table_size = calls.size();
  const std::size_t diagnostic_index = table_size - 1;

  // Single-threaded reference, with the diagnostic's output recorded.
  std::vector<Outcome> reference(table_size, fresh_outcome());
  testing::internal::CaptureStdout();
  for (std::size_t i = 0; i < table_size; ++i) {
    if (i == diagnostic_index) {
      std::cout.flush();
      std::fflush(stdout);
      std::string before = testing::internal::GetCapturedStdout();
      ASSERT_EQ(before, "") << "only the no-root carrier call may write to standard output";
      testing::internal::CaptureStdout();
    }
    calls[i].run(reference[i]);
  }
  std::cout.flush();
  std::fflush(stdout);
  const std::string one_diagnostic = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(one_diagnostic.empty()) << "the NaN-temperature carrier call should report that it found no root";

  // Eight threads, each starting at a different place in the table so that
  // different functions overlap, released together.
  std::vector<std::size_t> mismatches(kThreads, 0);
  std::vector<std::string> first_mismatch(kThreads);
  std::vector<std::size_t> diagnostic_calls(kThreads, 0);
  std::atomic<int> ready{0};
  auto worker = [&](int t) {
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int j = 0; j < kCallsPerThread; ++j) {
      const std::size_t i = (static_cast<std::size_t>(j) + static_cast<std::size_t>(t) * 7) % table_size;
      Outcome o = fresh_outcome();
      calls[i].run(o);
      if (i == diagnostic_index) ++diagnostic_calls[t];
      if (!same_bits(o, reference[i]) && mismatches[t]++ == 0)
        first_mismatch[t] = std::string(calls[i].name) + " (table entry " + std::to_string(i) + ")";
    }
  };
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();
  std::cout.flush();
  std::fflush(stdout);
  const std::string concurrent_output = testing::internal::GetCapturedStdout();

  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(mismatches[t], 0u) << "thread " << t << ": first differing call " << first_mismatch[t];

  // Interleaving may reorder the characters of different calls' diagnostics,
  // but every character of every diagnostic must arrive, and nothing else.
  std::size_t total_diagnostics = 0;
  for (std::size_t n : diagnostic_calls) total_diagnostics += n;
  ASSERT_GT(total_diagnostics, 0u);
  for (char c : std::string("\n-1")) {
    const auto per_call = static_cast<std::size_t>(std::count(one_diagnostic.begin(), one_diagnostic.end(), c));
    EXPECT_EQ(static_cast<std::size_t>(std::count(concurrent_output.begin(), concurrent_output.end(), c)),
              per_call * total_diagnostics)
        << "character code " << int(c);
  }
  EXPECT_EQ(concurrent_output.size(), one_diagnostic.size() * total_diagnostics);
}

}  // namespace
