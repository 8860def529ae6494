// The automation-host boundary of libkelvara_host.so, with SAFEARRAY
// descriptors built here: the nine exports give exactly what the C API gives
// on the same plain arrays, and every array argument is checked (present,
// element size, element count over all dimensions, whatever the lower bounds)
// before its storage is read, a refusal writing NaN into the result (or
// nothing, when the result array itself is refused).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_cases.h"
#include "kelvara/kelvara.h"
#include "native_arrays.h"

namespace {

using host_cases::Expect;
using host_cases::Record;
using host_cases::sentinel;
using host_cases::Stack;
using host_cases::StackArrays;
using host_cases::StackReferences;

const host_cases::Exports exports{
    &Hemi_coh,       &Hemi_coh_opaque,      &Hemi_incoh,       &Hemi_incoh_opaque,     &carrier_concentration,
    &multi_coh_user, &multi_coh_user_doped, &multi_incoh_user, &multi_incoh_user_doped};

constexpr host_cases::Layout zero_based = host_cases::layouts[0];
constexpr host_cases::Layout one_based_2d = host_cases::layouts[1];

// The stack exports on `s` through the boundary, keyed by export name.
std::vector<Record> through_boundary(const Stack& s, StackArrays& a, StackReferences r, bool skip_undoped = false,
                                     uint32_t result_elements = host_cases::stack_result_elements) {
  std::vector<Record> out;
  host_cases::call_stack_exports(exports, s, r, a, result_elements, "", Expect::computed, skip_undoped, out);
  return out;
}

std::vector<Record> through_boundary(const Stack& s, StackArrays& a, bool skip_undoped = false) {
  return through_boundary(s, a, host_cases::references(a), skip_undoped);
}

// The same calls made on the C API with the stack's plain arrays.
std::vector<Record> through_c_api(const Stack& s, bool skip_undoped = false) {
  std::vector<Record> out;
  auto triple = [&](const char* name, auto&& call) {
    std::vector<double> r(host_cases::stack_result_elements, sentinel);
    call(r.data());
    out.push_back({name, Expect::computed, r});
  };
  auto single = [&](const char* name, double v) { out.push_back({name, Expect::computed, {v}}); };
  const int32_t n = s.layer_count;
  if (!skip_undoped) {
    triple("multi_coh_user", [&](double* r) {
      kelvara_multi_coh_user(n, s.wavelength, s.temperature, s.angle, s.material, s.thickness, s.polarization,
                             s.n_coefficients, s.k_coefficients, r);
    });
  }
  triple("multi_coh_user_doped", [&](double* r) {
    kelvara_multi_coh_user_doped(n, s.wavelength, s.temperature, s.angle, s.material, s.thickness, s.polarization,
                                 s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole, r);
  });
  single("Hemi_coh", kelvara_hemi_coh(n, s.wavelength, s.temperature, s.material, s.thickness, s.polarization,
                                      s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole));
  single("Hemi_coh_opaque",
         kelvara_hemi_coh_opaque(n, s.wavelength, s.temperature, s.material, s.thickness, s.polarization,
                                 s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole));
  if (!s.has_substrate) return out;
  if (!skip_undoped) {
    triple("multi_incoh_user", [&](double* r) {
      kelvara_multi_incoh_user(n, s.wavelength, s.temperature, s.angle, s.material, s.thickness, s.polarization,
                               s.n_coefficients, s.k_coefficients, r);
    });
  }
  triple("multi_incoh_user_doped", [&](double* r) {
    kelvara_multi_incoh_user_doped(n, s.wavelength, s.temperature, s.angle, s.material, s.thickness, s.polarization,
                                   s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole, r);
  });
  single("Hemi_incoh", kelvara_hemi_incoh(n, s.wavelength, s.temperature, s.material, s.thickness, s.polarization,
                                          s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole));
  single("Hemi_incoh_opaque",
         kelvara_hemi_incoh_opaque(n, s.wavelength, s.temperature, s.material, s.thickness, s.polarization,
                                   s.n_coefficients, s.k_coefficients, s.donor, s.acceptor, s.electron, s.hole));
  return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every record equal, bit for bit, to its reference (same keys, same order),
// the result element behind R, T, A included.
void expect_identical(const std::vector<Record>& got, const std::vector<Record>& reference,
                      const std::string& context) {
  ASSERT_EQ(got.size(), reference.size()) << context;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].key, reference[i].key) << context;
    ASSERT_EQ(got[i].values.size(), reference[i].values.size()) << context << " " << got[i].key;
    for (std::size_t e = 0; e < got[i].values.size(); ++e) {
      EXPECT_TRUE(same_bits(got[i].values[e], reference[i].values[e]))
          << context << " " << got[i].key << "[" << e << "]: " << got[i].values[e] << " vs " << reference[i].values[e];
    }
  }
}

// Every export refused: NaN returned, or NaN in R, T and A with the element
// behind them kept.
void expect_refused(const std::vector<Record>& got, const std::string& context) {
  ASSERT_FALSE(got.empty()) << context;
  for (const Record& r : got) {
    if (r.values.size() == 1) {
      EXPECT_TRUE(std::isnan(r.values[0])) << context << " " << r.key;
      continue;
    }
    ASSERT_EQ(r.values.size(), 4u) << context << " " << r.key;
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(std::isnan(r.values[e])) << context << " " << r.key << "[" << e << "]";
    EXPECT_EQ(r.values[3], sentinel) << context << " " << r.key;
  }
}

// ---- Array arguments of a stack, one at a time ----------------------------

enum class Arg { material, thickness, n_coefficients, k_coefficients, donor, acceptor, electron, hole };

const char* name(Arg a) {
  switch (a) {
    case Arg::material:
      return "material";
    case Arg::thickness:
      return "thickness";
    case Arg::n_coefficients:
      return "n_coefficients";
    case Arg::k_coefficients:
      return "k_coefficients";
    case Arg::donor:
      return "donor_concentration";
    case Arg::acceptor:
      return "acceptor_concentration";
    case Arg::electron:
      return "free_electron_concentration";
    case Arg::hole:
      return "free_hole_concentration";
  }
  return "?";
}

constexpr Arg all_args[] = {Arg::material, Arg::thickness, Arg::n_coefficients, Arg::k_coefficients,
                            Arg::donor,    Arg::acceptor,  Arg::electron,       Arg::hole};

// Only the doped forms and the hemispherical exports take the doping arrays.
bool doping(Arg a) { return a == Arg::donor || a == Arg::acceptor || a == Arg::electron || a == Arg::hole; }

SAFEARRAY*& slot(StackArrays& a, Arg arg) {
  switch (arg) {
    case Arg::material:
      return a.material;
    case Arg::thickness:
      return a.thickness;
    case Arg::n_coefficients:
      return a.n_coefficients;
    case Arg::k_coefficients:
      return a.k_coefficients;
    case Arg::donor:
      return a.donor;
    case Arg::acceptor:
      return a.acceptor;
    case Arg::electron:
      return a.electron;
    case Arg::hole:
      return a.hole;
  }
  return a.result;
}

SAFEARRAY**& reference(StackReferences& r, Arg arg) {
  switch (arg) {
    case Arg::material:
      return r.material;
    case Arg::thickness:
      return r.thickness;
    case Arg::n_coefficients:
      return r.n_coefficients;
    case Arg::k_coefficients:
      return r.k_coefficients;
    case Arg::donor:
      return r.donor;
    case Arg::acceptor:
      return r.acceptor;
    case Arg::electron:
      return r.electron;
    case Arg::hole:
      return r.hole;
  }
  return r.result;
}

// The stack's data for `arg` and how many elements the table holds.
const void* data_of(const Stack& s, Arg arg) {
  switch (arg) {
    case Arg::material:
      return s.material;
    case Arg::thickness:
      return s.thickness;
    case Arg::n_coefficients:
      return s.n_coefficients;
    case Arg::k_coefficients:
      return s.k_coefficients;
    case Arg::donor:
      return s.donor;
    case Arg::acceptor:
      return s.acceptor;
    case Arg::electron:
      return s.electron;
    case Arg::hole:
      return s.hole;
  }
  return nullptr;
}

uint32_t capacity(Arg arg) {
  if (arg == Arg::material || arg == Arg::thickness) return host_cases::max_layers;
  if (arg == Arg::n_coefficients || arg == Arg::k_coefficients) return 3 * host_cases::max_rows;
  return host_cases::max_rows;
}

// A one-dimensional array of the first `count` elements of the stack's data
// for `arg`, with elements of the proper size or, with `wrong_size`, of the
// other size (codes as doubles, int32 in place of doubles).
SAFEARRAY* sized(NativeArrays& arrays, const Stack& s, Arg arg, uint32_t count, bool wrong_size = false) {
  if (arg == Arg::material) {
    if (!wrong_size) return arrays.int32s(s.material, count, 0);
    const std::vector<double> codes(s.material, s.material + count);
    return arrays.doubles(codes.data(), count, 0);
  }
  const double* data = static_cast<const double*>(data_of(s, arg));
  if (!wrong_size) return arrays.doubles(data, count, 0);
  const std::vector<int32_t> whole_numbers(count, 1);
  return arrays.int32s(whole_numbers.data(), count, 0);
}

// Stacks whose highest user-dispersion and doped-silicon layers fix what the
// row arrays must hold.
Stack wide_stack() {
  // Doped silicon in layers 1 and 3, user dispersion in the exit medium (layer 5, row 4).
  // clang-format off
    return {"wide", 6, 2.0, 400.0, 25.0, 3, true,
            {0, 6, 1, 6, 2, 5}, {0.0, 0.2, 450.0, 0.4, 0.1, 0.0},
            {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.02, 1.4},
            {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-3},
            {1e19, 0.0, 2e18}, {0.0, 0.0, 1e17}, {9e18, 0.0, 1.9e18}, {10.0, 0.0, 1e3}};
  // clang-format on
}

Stack undoped_stack() { return {"undoped", 4, 1.5, 300.0, 45.0, 2, true, {0, 2, 1, 0}, {0.0, 0.1, 500.0, 0.0}}; }

// ---- Tests ------------------------------------------------------------------

TEST(HostBoundary, StackExportsGiveTheCApiResultsBitForBit) {
  for (const Stack& s : host_cases::stacks()) {
    const std::vector<Record> reference = through_c_api(s);
    for (const host_cases::Layout& layout : host_cases::layouts) {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, s, layout);
      expect_identical(through_boundary(s, a), reference, std::string(s.name) + " " + layout.name);
    }
  }
}

TEST(HostBoundary, StacksLitFromADenseMediumGiveSoundValues) {
  // End to end through the exports: silica | vacuum at 1 um, 10 deg, s gives
  // R = 0.0369 (Fresnel with silica's real index; 27 with a complex Snell
  // invariant), nitride | silicon 725 | vacuum at 5 um, 30 deg, s gives
  // R = 0.947, T = 0.053 (the substrate entered at Snell's angle), and the
  // hemispherical absorptance of silica | vacuum is about 0.
  const Stack silica = {"silica_incidence", 2, 1.0, 300.0, 10.0, 2, false, {2, 0}, {0.0, 0.0}};
  const Stack nitride = {"nitride_incidence", 3, 5.0, 300.0, 30.0, 2, true, {3, 1, 0}, {0.0, 725.0, 0.0}};
  auto value = [](const std::vector<Record>& records, const std::string& key) {
    for (const Record& r : records) {
      if (r.key == key) return r.values;
    }
    ADD_FAILURE() << "no record " << key;
    return std::vector<double>(4, 0.0);
  };
  NativeArrays arrays;
  StackArrays a = host_cases::build_arrays(arrays, silica, zero_based);
  const std::vector<Record> s = through_boundary(silica, a);
  EXPECT_NEAR(value(s, "multi_coh_user")[0], 0.0369, 1e-4);
  EXPECT_NEAR(value(s, "multi_coh_user")[1], 1.0 - 0.0369, 1e-4);
  EXPECT_NEAR(value(s, "Hemi_coh")[0], 0.0, 1e-4);
  StackArrays b = host_cases::build_arrays(arrays, nitride, zero_based);
  const std::vector<Record> n = through_boundary(nitride, b);
  EXPECT_NEAR(value(n, "multi_incoh_user")[0], 0.947, 5e-4);
  EXPECT_NEAR(value(n, "multi_incoh_user")[1], 0.053, 5e-4);
}

TEST(HostBoundary, CarrierConcentrationGivesTheCApiResultsAndWritesTwoElements) {
  for (const host_cases::CarrierInputs& c : host_cases::carrier_inputs()) {
    double reference[2];
    kelvara_carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, reference);
    NativeArrays arrays;
    const double fresh[3] = {sentinel, sentinel, sentinel};
    SAFEARRAY* result = arrays.doubles(fresh, 3, 1);
    carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, &result);
    const double* got = static_cast<const double*>(result->pvData);
    EXPECT_TRUE(same_bits(got[0], reference[0])) << c.name;
    EXPECT_TRUE(same_bits(got[1], reference[1])) << c.name;
    EXPECT_EQ(got[2], sentinel) << c.name;
  }
}

// What each array must hold: one element per layer for codes and
// thicknesses, three per coefficient row up to the highest user-dispersion
// layer, one per doping row up to the highest doped-silicon layer. Exactly
// that is accepted (and computes what the C API computes); one element less
// is refused.
TEST(HostBoundary, ArraysMustHoldWhatTheCallReads) {
  struct Case {
    Stack stack;
    Arg arg;
    uint32_t needed;
  };
  const Stack base = host_cases::refusal_stack();  // doped silicon in layer 1, user dispersion in layer 2
  const Case cases[] = {
      {base, Arg::material, 5},
      {base, Arg::thickness, 5},
      {base, Arg::n_coefficients, 6},
      {base, Arg::k_coefficients, 6},
      {base, Arg::donor, 1},
      {base, Arg::acceptor, 1},
      {base, Arg::electron, 1},
      {base, Arg::hole, 1},
      {wide_stack(), Arg::n_coefficients, 15},
      {wide_stack(), Arg::k_coefficients, 15},
      {wide_stack(), Arg::electron, 3},
      {wide_stack(), Arg::hole, 3},
      {undoped_stack(), Arg::n_coefficients, 0},
      {undoped_stack(), Arg::acceptor, 0},
  };
  for (const Case& c : cases) {
    const std::string context = std::string(c.stack.name) + " " + name(c.arg) + " of " + std::to_string(c.needed);
    const bool skip_undoped = doping(c.arg);
    const std::vector<Record> reference = through_c_api(c.stack, skip_undoped);
    {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, c.stack, zero_based);
      slot(a, c.arg) = sized(arrays, c.stack, c.arg, c.needed);
      expect_identical(through_boundary(c.stack, a, skip_undoped), reference, context);
    }
    if (c.needed > 0) {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, c.stack, zero_based);
      slot(a, c.arg) = sized(arrays, c.stack, c.arg, c.needed - 1);
      expect_refused(through_boundary(c.stack, a, skip_undoped), context + " minus one");
    }
  }
}

TEST(HostBoundary, ArraysOfTheWrongElementSizeAreRefused) {
  const Stack base = host_cases::refusal_stack();
  for (Arg arg : all_args) {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, base, zero_based);
    slot(a, arg) = sized(arrays, base, arg, capacity(arg), /*wrong_size=*/true);
    expect_refused(through_boundary(base, a, doping(arg)), name(arg));
  }
}

// Every array argument must be passed (a non-null reference) and exist (a
// non-null descriptor), also one the stack does not read.
TEST(HostBoundary, MissingArraysAreRefused) {
  const Stack s = undoped_stack();  // reads neither coefficient nor doping rows
  for (Arg arg : all_args) {
    {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, s, one_based_2d);
      slot(a, arg) = nullptr;
      expect_refused(through_boundary(s, a, doping(arg)), std::string(name(arg)) + " null descriptor");
    }
    {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, s, one_based_2d);
      StackReferences r = host_cases::references(a);
      reference(r, arg) = nullptr;
      expect_refused(through_boundary(s, a, r, doping(arg)), std::string(name(arg)) + " null reference");
    }
  }
}

// Descriptors that claim elements without storage, or that carry an element
// type other than the one the call reads (32-bit integers for the material
// codes, doubles for everything else), are refused before any storage is
// read; one that carries the right type is read as usual.
TEST(HostBoundary, DescriptorsWithoutStorageOrOfAnotherElementTypeAreRefused) {
  constexpr uint32_t vt_i4 = 3, vt_r8 = 5, vt_r4 = 4, vt_date = 7, vt_bstr = 8;
  const Stack s = wide_stack();
  for (Arg arg : all_args) {
    const bool codes = arg == Arg::material;
    const std::string context = name(arg);
    struct Case {
      const char* what;
      bool refused;
      void (*change)(SAFEARRAY*, bool codes);
    };
    const Case cases[] = {
        {"null storage", true, [](SAFEARRAY* a, bool) { a->pvData = nullptr; }},
        {"its own element type", false,
         [](SAFEARRAY* a, bool codes) { NativeArrays::set_vartype(a, codes ? vt_i4 : vt_r8); }},
        {"an element type of the same size", true,
         [](SAFEARRAY* a, bool codes) { NativeArrays::set_vartype(a, codes ? vt_r4 : vt_date); }},
        {"the other kind's element type", true,
         [](SAFEARRAY* a, bool codes) { NativeArrays::set_vartype(a, codes ? vt_r8 : vt_i4); }},
        {"a string element type", true, [](SAFEARRAY* a, bool) { NativeArrays::set_vartype(a, vt_bstr); }},
        {"flagged as interface pointers", true, [](SAFEARRAY* a, bool) { a->fFeatures |= 0x0200; }},
        {"flagged as variants", true, [](SAFEARRAY* a, bool) { a->fFeatures |= 0x0800; }},
    };
    for (const Case& c : cases) {
      NativeArrays arrays;
      StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
      slot(a, arg) = sized(arrays, s, arg, capacity(arg));
      c.change(slot(a, arg), codes);
      const auto got = through_boundary(s, a, doping(arg));
      if (c.refused) {
        expect_refused(got, context + ": " + c.what);
      } else {
        expect_identical(got, through_c_api(s, doping(arg)), context + ": " + c.what);
      }
    }
  }
  // An empty array needs no storage: the doping arrays of an undoped stack.
  const Stack plain = undoped_stack();
  NativeArrays arrays;
  StackArrays a = host_cases::build_arrays(arrays, plain, zero_based);
  for (Arg arg : {Arg::donor, Arg::acceptor, Arg::electron, Arg::hole}) {
    slot(a, arg) = sized(arrays, plain, arg, 0);
    slot(a, arg)->pvData = nullptr;
  }
  expect_identical(through_boundary(plain, a), through_c_api(plain), "empty doping arrays without storage");
}

// The result array is held to the same rules: without storage, or carrying
// another element type, it is not written and nothing is computed.
TEST(HostBoundary, ResultArraysWithoutStorageOrOfAnotherTypeAreRefused) {
  const Stack s = host_cases::stacks()[1];
  for (int variant = 0; variant < 2; ++variant) {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    const double fresh[3] = {sentinel, sentinel, sentinel};
    a.result = arrays.doubles(fresh, 3, 0);
    if (variant == 0) {
      a.result->pvData = nullptr;
    } else {
      NativeArrays::set_vartype(a.result, 7);  // dates, 8 bytes each
    }
    StackReferences r = host_cases::references(a);
    multi_coh_user(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                   r.n_coefficients, r.k_coefficients, r.result);
    SAFEARRAY* carriers = arrays.doubles(fresh, 2, 0);
    if (variant == 0) {
      carriers->pvData = nullptr;
    } else {
      NativeArrays::set_vartype(carriers, 3);
    }
    carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, &carriers);
    if (variant == 1) {
      const double* kept = static_cast<const double*>(a.result->pvData);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(kept[i], sentinel) << "element " << i;
      kept = static_cast<const double*>(carriers->pvData);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(kept[i], sentinel) << "carrier element " << i;
    }
  }
}

// A result array that cannot take the results is not written at all; the
// computation is not even attempted.
TEST(HostBoundary, RefusedResultArraysAreLeftUntouched) {
  const Stack s = host_cases::stacks()[1];
  const double fresh[3] = {sentinel, sentinel, sentinel};
  const int32_t as_int32s[4] = {1, 2, 3, 4};
  {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    a.result = arrays.doubles(fresh, 2, 0);
    std::vector<Record> got;
    host_cases::call_stack_exports(exports, s, host_cases::references(a), a, 2, "", Expect::untouched, false, got);
    ASSERT_EQ(got.size(), 4u);  // the four exports with a result array
    for (const Record& r : got) EXPECT_EQ(r.values, std::vector<double>(2, sentinel)) << r.key;
  }
  {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    a.result = arrays.int32s(as_int32s, 4, 0);
    StackReferences r = host_cases::references(a);
    multi_coh_user(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                   r.n_coefficients, r.k_coefficients, r.result);
    multi_incoh_user_doped(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                           r.n_coefficients, r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole, r.result);
    EXPECT_EQ(0, std::memcmp(a.result->pvData, as_int32s, sizeof as_int32s));
  }
  {
    NativeArrays arrays;
    SAFEARRAY* result = arrays.doubles(fresh, 1, 0);
    carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, &result);
    EXPECT_EQ(static_cast<const double*>(result->pvData)[0], sentinel);
    // No array, or no reference: nothing to write, and nothing crashes.
    SAFEARRAY* missing = nullptr;
    carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, &missing);
    carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, nullptr);
    NativeArrays stack_arrays;
    StackArrays a = host_cases::build_arrays(stack_arrays, s, zero_based);
    StackReferences r = host_cases::references(a);
    multi_coh_user(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                   r.n_coefficients, r.k_coefficients, nullptr);
    a.result = nullptr;
    multi_incoh_user(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                     r.n_coefficients, r.k_coefficients, r.result);
  }
}

// Elements are counted over all dimensions, whatever their lower bounds and
// however many there are; a descriptor without dimensions, or with an empty
// one, holds nothing.
TEST(HostBoundary, ElementsAreCountedOverAllDimensions) {
  const Stack s = host_cases::refusal_stack();  // 5 layers; 6 coefficient elements, 1 doping element needed
  struct Case {
    const char* what;
    Arg arg;
    std::initializer_list<SAFEARRAYBOUND> dimensions;
    bool accepted;
  };
  const Case cases[] = {
      {"material 1 x 5 x 1, bounds -2, 7, 0", Arg::material, {{1, -2}, {5, 7}, {1, 0}}, true},
      {"thickness 5 x 1, bounds -1, 1", Arg::thickness, {{5, -1}, {1, 1}}, true},
      {"n_coefficients 2 x 3", Arg::n_coefficients, {{2, 0}, {3, 0}}, true},
      {"k_coefficients 3 x 1 x 2 x 1", Arg::k_coefficients, {{3, 1}, {1, 1}, {2, 1}, {1, 1}}, true},
      {"n_coefficients 3 x 1", Arg::n_coefficients, {{3, 1}, {1, 1}}, false},
      {"material 5 x 0", Arg::material, {{5, 0}, {0, 0}}, false},
      {"thickness without dimensions", Arg::thickness, {}, false},
      {"donor_concentration without dimensions", Arg::donor, {}, false},
      {"free_hole_concentration 1 x 1 x 1, bounds 3, -3, 0", Arg::hole, {{1, 3}, {1, -3}, {1, 0}}, true},
  };
  for (const Case& c : cases) {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    const uint32_t element_bytes = c.arg == Arg::material ? 4 : 8;
    std::size_t elements = c.dimensions.size() == 0 ? 0 : 1;
    for (const SAFEARRAYBOUND& d : c.dimensions) elements *= d.cElements;
    const std::size_t copied = std::min<std::size_t>(elements, capacity(c.arg));
    slot(a, c.arg) = arrays.make(element_bytes, c.dimensions, data_of(s, c.arg), copied * element_bytes);
    const std::vector<Record> got = through_boundary(s, a, doping(c.arg));
    if (c.accepted) {
      expect_identical(got, through_c_api(s, doping(c.arg)), c.what);
    } else {
      expect_refused(got, c.what);
    }
  }
}

// The storage of a refused array is never read or written: here it points
// nowhere, and the calls still end in an orderly refusal.
TEST(HostBoundary, StorageOfARefusedArrayIsNeverTouched) {
  void* const nowhere = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10));
  const Stack s = host_cases::refusal_stack();
  {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    a.material = sized(arrays, s, Arg::material, 4);
    a.material->pvData = nowhere;
    expect_refused(through_boundary(s, a), "short material");
  }
  {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    a.hole = sized(arrays, s, Arg::hole, 4, /*wrong_size=*/true);
    a.hole->pvData = nowhere;
    expect_refused(through_boundary(s, a, /*skip_undoped=*/true), "hole as int32");
  }
  {
    NativeArrays arrays;
    StackArrays a = host_cases::build_arrays(arrays, s, zero_based);
    const double fresh[2] = {sentinel, sentinel};
    a.result = arrays.doubles(fresh, 2, 0);
    a.result->pvData = nowhere;
    StackReferences r = host_cases::references(a);
    multi_coh_user_doped(s.layer_count, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                         r.n_coefficients, r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole, r.result);
    SAFEARRAY* carriers = arrays.doubles(fresh, 1, 0);
    carriers->pvData = nowhere;
    carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, &carriers);
  }
}

// Layer counts the C API does not take (none, negative, beyond its 50-layer
// capacity) pass the boundary's checks with arrays of that many layers and
// come back as the C API's NaN.
TEST(HostBoundary, LayerCountsOutsideTheContractGiveNaN) {
  for (int32_t layer_count : {0, -1, -2147483647 - 1, 51}) {
    const uint32_t layers = layer_count > 0 ? static_cast<uint32_t>(layer_count) : 0;
    const std::vector<int32_t> codes(layers, 2);
    const std::vector<double> values(3 * (layers + 1), 0.5);
    NativeArrays arrays;
    StackArrays a;
    a.material = arrays.int32s(codes.data(), layers, 0);
    for (SAFEARRAY** row :
         {&a.thickness, &a.n_coefficients, &a.k_coefficients, &a.donor, &a.acceptor, &a.electron, &a.hole}) {
      *row = arrays.doubles(values.data(), 3 * layers, 0);
    }
    const double fresh[4] = {sentinel, sentinel, sentinel, sentinel};
    a.result = arrays.doubles(fresh, 4, 0);
    Stack s = host_cases::stacks()[0];
    s.layer_count = layer_count;
    s.has_substrate = true;
    expect_refused(through_boundary(s, a), "layer_count " + std::to_string(layer_count));
  }
}

}  // namespace
