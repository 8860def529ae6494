// Fuzz target: the C API stack, hemispherical and film-stack functions, the
// optical constants of the built-in materials and the carrier statistics.
//
// Arbitrary layer counts (inside and outside 1..50), material codes,
// thicknesses, angles, wavelengths, temperatures, selectors, coefficient and
// doping values. Arrays are allocated on the heap with exactly the length a
// valid call of that layer count reads (for counts outside the contract, a
// length the input chooses), so AddressSanitizer reports any element read or
// written outside them. Checked on every input:
//   - calls outside the contract write NaN into all three results (the
//     hemispherical functions return NaN);
//   - inside it, A = (1 - R) - T exactly, a selector other than 1 and 2 gives
//     exactly the mean of the p and s results, and a stack without doped
//     layers gives the same bits through the plain and the doped function;
//   - kelvara_material_nodes returns -1 for a NaN or reversed range, else a
//     count, and writes its nodes ascending inside the range;
//   - kelvara_material_switch_points_at returns -1 for a temperature that is
//     not positive and finite, else a count, and writes its points ascending
//     inside the material's covered range;
//   - nothing reaches standard output, except from kelvara_carrier_concentration
//     the one diagnostic of a failed Fermi-level search: a newline, then "-1"
//     (standard output is a file of the fuzzer's, read after every call).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_values.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"

namespace {

using kelvara_fuzz::consume_double;
using kelvara_fuzz::exact_array;
using kelvara_fuzz::same_value;

using kelvara::kMaxLayers;
// Hemispherical calls cost 180 stack evaluations; smaller stacks keep the
// fuzzer fast without losing any branch (every code path of a 50-layer stack
// is reached by the per-angle functions).
constexpr int32_t kMaxHemiLayers = 8;
// An incoherent substrate may have at most this many layers on either side.
constexpr int32_t kMaxLayersBesideSubstrate = kelvara::kMaxSideEntries - 1;

enum Function {
  kMultiCoh,
  kMultiCohDoped,
  kMultiIncoh,
  kMultiIncohDoped,
  kHemiCoh,
  kHemiCohOpaque,
  kHemiIncoh,
  kHemiIncohOpaque,
  kFilmStack,
  kMaterials,
  kCarriers,
  kFunctionCount
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kelvara C API fuzz check failed: %s\n", what);
  std::abort();
}

// The substrate of an incoherent stack: the first layer of greatest thickness,
// found with a strict comparison so that a NaN thickness never wins.
int32_t thickest_layer(const double* thickness, int32_t count) {
  double thickest = thickness[0];
  int32_t index = 0;
  for (int32_t i = 1; i < count; ++i)
    if (thickest < thickness[i]) {
      thickest = thickness[i];
      index = i;
    }
  return index;
}

// One stack call with its arrays, each exactly as long as the call may read.
struct StackCall {
  Function function;
  int32_t count;
  double wavelength, temperature, angle;
  int32_t polarization;
  std::size_t layers, rows;  // allocated lengths
  std::unique_ptr<int32_t[]> material;
  std::unique_ptr<double[]> thickness, n_coefficients, k_coefficients, donors, acceptors, electrons, holes;
};

bool is_hemispherical(Function f) { return f >= kHemiCoh && f <= kHemiIncohOpaque; }
bool is_incoherent(Function f) {
  return f == kMultiIncoh || f == kMultiIncohDoped || f == kHemiIncoh || f == kHemiIncohOpaque;
}
bool is_doped_form(Function f) { return f != kMultiCoh && f != kMultiIncoh; }

bool outside_contract(const StackCall& c) {
  if (c.count < 1 || c.count > kMaxLayers) return true;
  // Layer 0 has no coefficient row and no doping entry.
  if (c.material[0] == 5 || (is_doped_form(c.function) && c.material[0] == 6)) return true;
  if (is_incoherent(c.function)) {
    if (c.count < 3) return true;
    const int32_t s = thickest_layer(c.thickness.get(), c.count);
    if (s == 0 || s == c.count - 1) return true;
    if (s > kMaxLayersBesideSubstrate || c.count - 1 - s > kMaxLayersBesideSubstrate) return true;
  }
  return false;
}

// Runs the call with the given function and selector; returns the
// hemispherical value, or writes R, T, A to result.
double run(const StackCall& c, Function f, int32_t polarization, double* result) {
  const int32_t* m = c.material.get();
  const double *d = c.thickness.get(), *nc = c.n_coefficients.get(), *kc = c.k_coefficients.get();
  const double *nd = c.donors.get(), *na = c.acceptors.get(), *ne = c.electrons.get(), *nh = c.holes.get();
  switch (f) {
    case kMultiCoh:
      kelvara_multi_coh_user(c.count, c.wavelength, c.temperature, c.angle, m, d, polarization, nc, kc, result);
      return 0;
    case kMultiCohDoped:
      kelvara_multi_coh_user_doped(c.count, c.wavelength, c.temperature, c.angle, m, d, polarization, nc, kc, nd, na,
                                   ne, nh, result);
      return 0;
    case kMultiIncoh:
      kelvara_multi_incoh_user(c.count, c.wavelength, c.temperature, c.angle, m, d, polarization, nc, kc, result);
      return 0;
    case kMultiIncohDoped:
      kelvara_multi_incoh_user_doped(c.count, c.wavelength, c.temperature, c.angle, m, d, polarization, nc, kc, nd, na,
                                     ne, nh, result);
      return 0;
    case kHemiCoh:
      return kelvara_hemi_coh(c.count, c.wavelength, c.temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
    case kHemiCohOpaque:
      return kelvara_hemi_coh_opaque(c.count, c.wavelength, c.temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
    case kHemiIncoh:
      return kelvara_hemi_incoh(c.count, c.wavelength, c.temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
    case kHemiIncohOpaque:
      return kelvara_hemi_incoh_opaque(c.count, c.wavelength, c.temperature, m, d, polarization, nc, kc, nd, na, ne,
                                       nh);
    default:
      fail("unknown function");
  }
}

void fuzz_stack(FuzzedDataProvider& in, Function function) {
  StackCall c;
  c.function = function;
  const bool in_contract_count = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  if (in_contract_count) {
    c.count = in.ConsumeIntegralInRange<int32_t>(1, is_hemispherical(function) ? kMaxHemiLayers : kMaxLayers);
    c.layers = static_cast<std::size_t>(c.count);
    c.rows = c.layers - 1;
  } else {
    c.count = kelvara_fuzz::consume_out_of_contract_count(in);
    c.layers = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    c.rows = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  }
  c.wavelength = consume_double(in, 0.2, 30.0);     // µm
  c.temperature = consume_double(in, 1.0, 1500.0);  // K
  c.angle = consume_double(in, 0.0, 90.0);          // degrees
  c.polarization = kelvara_fuzz::consume_polarization(in);

  c.material = exact_array<int32_t>(c.layers);
  c.thickness = exact_array<double>(c.layers);
  for (std::size_t i = 0; i < c.layers; ++i) {
    c.material[i] = kelvara_fuzz::consume_material(in);
    c.thickness[i] = consume_double(in, 0.0, 1000.0);  // µm
  }
  c.n_coefficients = exact_array<double>(3 * c.rows);
  c.k_coefficients = exact_array<double>(3 * c.rows);
  c.donors = exact_array<double>(c.rows);
  c.acceptors = exact_array<double>(c.rows);
  c.electrons = exact_array<double>(c.rows);
  c.holes = exact_array<double>(c.rows);
  for (std::size_t r = 0; r < c.rows; ++r) {
    for (std::size_t j = 0; j < 3; ++j) {
      c.n_coefficients[3 * r + j] = consume_double(in, -1.0, 4.0);
      c.k_coefficients[3 * r + j] = consume_double(in, -0.1, 1.0);
    }
    c.donors[r] = consume_double(in, 0.0, 1e21);     // cm^-3
    c.acceptors[r] = consume_double(in, 0.0, 1e21);  // cm^-3
    c.electrons[r] = consume_double(in, 0.0, 1e21);  // cm^-3
    c.holes[r] = consume_double(in, 0.0, 1e21);      // cm^-3
  }

  const bool outside = !in_contract_count || outside_contract(c);
  if (is_hemispherical(function)) {
    const double value = run(c, function, c.polarization, nullptr);
    if (outside && !std::isnan(value)) fail("hemispherical call outside the contract did not return NaN");
    // Both sums from one pass: this function's sum, bit for bit (NaN where it is NaN).
    double pair[2] = {-1234.5, -1234.5};
    kelvara_hemi_pair(is_incoherent(function) ? KELVARA_INCOHERENT : KELVARA_COHERENT, c.count, c.wavelength,
                      c.temperature, c.material.get(), c.thickness.get(), c.polarization, c.n_coefficients.get(),
                      c.k_coefficients.get(), c.donors.get(), c.acceptors.get(), c.electrons.get(), c.holes.get(),
                      pair);
    const double mine = pair[function == kHemiCohOpaque || function == kHemiIncohOpaque ? 1 : 0];
    if (std::isnan(value) ? !std::isnan(mine) : std::memcmp(&mine, &value, sizeof value) != 0)
      fail("kelvara_hemi_pair differs from the separate hemispherical sum");
    return;
  }

  auto result = exact_array<double>(3);
  result[0] = result[1] = result[2] = -1234.5;  // must all be overwritten
  run(c, function, c.polarization, result.get());
  if (outside) {
    if (!std::isnan(result[0]) || !std::isnan(result[1]) || !std::isnan(result[2]))
      fail("stack call outside the contract did not write NaN to R, T and A");
    return;
  }
  if (!same_value(result[2], (1.0 - result[0]) - result[1])) fail("A differs from (1 - R) - T");

  if (c.polarization != 1 && c.polarization != 2) {
    auto p = exact_array<double>(3), s = exact_array<double>(3);
    run(c, function, 1, p.get());
    run(c, function, 2, s.get());
    if (!same_value(result[0], (s[0] + p[0]) * 0.5) || !same_value(result[1], (s[1] + p[1]) * 0.5))
      fail("the mean selector differs from the mean of p and s");
  }

  bool has_doped_layer = false;
  for (int32_t i = 0; i < c.count; ++i) has_doped_layer = has_doped_layer || c.material[i] == 6;
  if (!has_doped_layer) {
    const Function twin = function == kMultiCoh        ? kMultiCohDoped
                          : function == kMultiCohDoped ? kMultiCoh
                          : function == kMultiIncoh    ? kMultiIncohDoped
                                                       : kMultiIncoh;
    auto other = exact_array<double>(3);
    run(c, twin, c.polarization, other.get());
    for (int k = 0; k < 3; ++k)
      if (!same_value(result[k], other[k])) fail("plain and doped forms differ on a stack without doped layers");
  }
}

void fuzz_film_stack(FuzzedDataProvider& in) {
  const bool in_contract_count = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  const int32_t count = in_contract_count ? in.ConsumeIntegralInRange<int32_t>(1, kMaxLayers)
                                          : kelvara_fuzz::consume_out_of_contract_count(in);
  const std::size_t media =
      in_contract_count ? static_cast<std::size_t>(count) : in.ConsumeIntegralInRange<std::size_t>(0, 8);
  const double wavelength = consume_double(in, 0.2, 30.0);  // same length unit as the thicknesses
  const double angle = consume_double(in, 0.0, 90.0);       // degrees
  const int32_t polarization = kelvara_fuzz::consume_polarization(in);
  auto thickness = exact_array<double>(media);
  auto index = exact_array<double>(2 * media);  // (re, im) pairs
  for (std::size_t j = 0; j < media; ++j) {
    thickness[j] = consume_double(in, 0.0, 10.0);
    index[2 * j] = consume_double(in, 0.0, 5.0);
    index[2 * j + 1] = consume_double(in, 0.0, 1.0);
  }
  auto out = exact_array<double>(3);
  out[0] = out[1] = out[2] = -1234.5;
  kelvara_film_stack_rt(count, thickness.get(), index.get(), wavelength, angle, out.get(), polarization);
  if (!in_contract_count) {
    if (!std::isnan(out[0]) || !std::isnan(out[1]) || !std::isnan(out[2]))
      fail("film stack outside the contract did not write NaN to R, T and A");
    return;
  }
  // Each polarization forms its absorptance as (1 - T) - R; the mean
  // selector averages the three quantities of p and s.
  auto p = exact_array<double>(3), s = exact_array<double>(3);
  kelvara_film_stack_rt(count, thickness.get(), index.get(), wavelength, angle, p.get(), 1);
  kelvara_film_stack_rt(count, thickness.get(), index.get(), wavelength, angle, s.get(), 2);
  if (!same_value(p[2], (1.0 - p[1]) - p[0]) || !same_value(s[2], (1.0 - s[1]) - s[0]))
    fail("film stack A differs from (1 - T) - R");
  const double* expected = polarization == 1 ? p.get() : polarization == 2 ? s.get() : nullptr;
  for (int k = 0; k < 3; ++k) {
    const double want = expected ? expected[k] : (s[k] + p[k]) * 0.5;
    if (!same_value(out[k], want)) fail("film stack selector result differs from the p, s or mean values");
  }
}

// The optical-constant functions at any wavelength (µm), temperature (K),
// dopant concentrations (cm^-3) and free carriers (m^-3); the doped-silicon
// index writes exactly its two elements.
void fuzz_materials(FuzzedDataProvider& in) {
  const double wavelength = consume_double(in, 0.2, 30.0);
  const double temperature = consume_double(in, 1.0, 1500.0);
  volatile double sink = 0.0;
  sink = sink + kelvara_silicon_n(temperature, wavelength);
  sink = sink + kelvara_silicon_k(temperature, wavelength);
  sink = sink + kelvara_silica_n(wavelength);
  sink = sink + kelvara_silica_k(wavelength);
  sink = sink + kelvara_nitride_n(wavelength);
  sink = sink + kelvara_nitride_k(wavelength);
  sink = sink + kelvara_fermi_half_integral(consume_double(in, -50.0, 50.0));
  const double donors = consume_double(in, 0.0, 1e21), acceptors = consume_double(in, 0.0, 1e21);
  const double electrons = consume_double(in, 0.0, 1e27), holes = consume_double(in, 0.0, 1e27);
  auto n_and_k = exact_array<double>(2);
  kelvara_doped_silicon_index(wavelength, temperature, donors, acceptors, electrons, holes, n_and_k.get());
  sink = sink + n_and_k[0] + n_and_k[1];
  // Table nodes in any range, into an array of exactly `capacity` elements
  // (none for a capacity of 0 or less): -1 for a NaN or reversed range, else
  // the count, with the nodes written ascending inside the range.
  const int32_t code = kelvara_fuzz::consume_material(in);
  const double shortest = consume_double(in, 0.0, 30.0), longest = consume_double(in, 0.0, 30.0);
  const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(-2, 200);
  auto nodes = exact_array<double>(static_cast<std::size_t>(std::max(capacity, 1)));
  const int32_t count = kelvara_material_nodes(code, shortest, longest, capacity > 0 ? nodes.get() : nullptr, capacity);
  if (!(shortest <= longest) ? count != -1 : count < 0) fail("kelvara_material_nodes: count against its range");
  for (int32_t i = 0; i < std::min(count, capacity); ++i)
    if (!(nodes[i] >= shortest && nodes[i] <= longest && (i == 0 || nodes[i] > nodes[i - 1])))
      fail("kelvara_material_nodes: a node outside the range or out of order");
  // Switch points that move with temperature, at any temperature: -1 when it
  // is not positive and finite, else at most the documented count, written
  // ascending inside the material's covered range.
  const double at = consume_double(in, 0.0, 1e5);
  const int32_t room = in.ConsumeIntegralInRange<int32_t>(-2, 8);
  auto moving = exact_array<double>(static_cast<std::size_t>(std::max(room, 1)));
  const int32_t moved = kelvara_material_switch_points_at(code, at, room > 0 ? moving.get() : nullptr, room);
  if ((at > 0.0 && std::isfinite(at)) ? (moved < 0 || moved > KELVARA_MAX_TEMPERATURE_SWITCH_POINTS) : moved != -1)
    fail("kelvara_material_switch_points_at: count against its temperature");
  double covered_low = 0.0, covered_high = 0.0;
  kelvara_material_coverage(code, &covered_low, &covered_high, nullptr, 0);
  for (int32_t i = 0; i < std::min(moved, room); ++i)
    if (!(moving[i] > covered_low && moving[i] < covered_high && (i == 0 || moving[i] > moving[i - 1])))
      fail("kelvara_material_switch_points_at: a point outside the covered range or out of order");
}

// The carrier solver at any dopant concentrations (cm^-3), ionisation
// energies (eV) and temperature (K); it writes exactly n and p.
void fuzz_carriers(FuzzedDataProvider& in) {
  const double donors = consume_double(in, 0.0, 1e21), acceptors = consume_double(in, 0.0, 1e21);
  const double donor_energy = consume_double(in, 0.0, 0.5), acceptor_energy = consume_double(in, 0.0, 0.5);
  const double temperature = consume_double(in, 1.0, 1500.0);
  auto result = exact_array<double>(2);
  kelvara_carrier_concentration(donors, acceptors, donor_energy, acceptor_energy, temperature, result.get());
  volatile double sink = result[0] + result[1];
  (void)sink;
}

// Standard output of the process: a file read back after every call.
int captured_stdout = -1;

void redirect_stdout() {
  std::fflush(stdout);
  captured_stdout = memfd_create("kelvara-fuzz-stdout", 0);
  if (captured_stdout < 0 || dup2(captured_stdout, STDOUT_FILENO) < 0) fail("cannot capture standard output");
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_APPEND);
}

// What the call wrote to standard output, which is emptied.
std::string take_stdout() {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(captured_stdout, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  if (ftruncate(captured_stdout, 0) != 0) fail("cannot empty the captured standard output");
  return text;
}

// Whether `text` is nothing or the diagnostic, once or more.
bool only_diagnostics(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); i += 3)
    if (text.compare(i, 3, "\n-1") != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  redirect_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto function = static_cast<Function>(in.ConsumeIntegralInRange<int>(0, kFunctionCount - 1));
  if (function == kFilmStack)
    fuzz_film_stack(in);
  else if (function == kMaterials)
    fuzz_materials(in);
  else if (function == kCarriers)
    fuzz_carriers(in);
  else
    fuzz_stack(in, function);
  const std::string written = take_stdout();
  if (!written.empty() && (function != kCarriers || !only_diagnostics(written)))
    fail(function == kCarriers ? "the carrier solver wrote to standard output beyond its diagnostic"
                               : "a function other than the carrier solver wrote to standard output");
  return 0;
}
