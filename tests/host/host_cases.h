// Calls of the nine automation-host exports shared by the two sides of the
// Windows comparison: the test host that loads Kelvara.dll under wine64 and
// the native test of libkelvara_host.so. Each side builds the arrays with its
// own descriptors (SafeArrayCreate there, hand-built descriptors here), makes
// the same calls and records every result element, so that the two sets of
// records can be compared one for one.
//
// An `Arrays` type supplies the descriptors:
//   SAFEARRAY* int32s(const int32_t* values, uint32_t count, int32_t lower_bound);
//   SAFEARRAY* doubles(const double* values, uint32_t count, int32_t lower_bound);
//   SAFEARRAY* coefficient_rows(const double* values, uint32_t rows, int32_t lower_bound);
// the last a two-dimensional 3 x rows array whose first dimension (the three
// coefficients of one row) is adjacent in storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_exports.h"

namespace host_cases {

// The nine exports, found by name in the DLL or linked natively.
struct Exports {
  decltype(&::Hemi_coh) hemi_coh;
  decltype(&::Hemi_coh_opaque) hemi_coh_opaque;
  decltype(&::Hemi_incoh) hemi_incoh;
  decltype(&::Hemi_incoh_opaque) hemi_incoh_opaque;
  decltype(&::carrier_concentration) carrier_concentration;
  decltype(&::multi_coh_user) multi_coh_user;
  decltype(&::multi_coh_user_doped) multi_coh_user_doped;
  decltype(&::multi_incoh_user) multi_incoh_user;
  decltype(&::multi_incoh_user_doped) multi_incoh_user_doped;
};

constexpr int max_layers = 8;
constexpr int max_rows = max_layers - 1;

// A stack as a host passes it. Row r of the coefficient and doping arrays
// belongs to layer r + 1; a stack passes N - 1 rows of each.
struct Stack {
  const char* name;
  int32_t layer_count;
  double wavelength;   // micrometres
  double temperature;  // kelvin
  double angle;        // degrees from the normal
  int32_t polarization;
  bool has_substrate;  // a thickest inner layer: the incoherent exports apply
  int32_t material[max_layers];
  double thickness[max_layers];  // micrometres
  double n_coefficients[3 * max_rows] = {};
  double k_coefficients[3 * max_rows] = {};
  double donor[max_rows] = {};     // cm^-3
  double acceptor[max_rows] = {};  // cm^-3
  double electron[max_rows] = {};  // free electrons, cm^-3
  double hole[max_rows] = {};      // free holes, cm^-3
};

// Every material code (1 and 4 silicon, 2 silica, 3 nitride, 5 user
// dispersion, 6 doped silicon, others vacuum), both treatments, all
// polarization selectors, absorbing and transparent incidence media.
inline const std::vector<Stack>& stacks() {
  // clang-format off
    static const std::vector<Stack> table = {
        // name, layers, wavelength (um), temperature (K), angle (deg), polarization, substrate?,
        //   material codes, thicknesses (um),
        //   n rows, k rows (c0, c1, c2 per row),
        //   donor, acceptor, free-electron, free-hole rows (cm^-3)
        {"silicon_wafer", 3, 1.2, 300.0, 30.0, 3, true,
         {0, 1, 0}, {0.0, 500.0, 0.0}},
        {"oxide_on_silicon", 4, 2.5, 600.0, 45.0, 1, true,
         {0, 2, 1, 0}, {0.0, 0.1, 675.0, 0.0}},
        {"nitride_oxide_both_faces", 6, 1.5, 900.0, 60.0, 2, true,
         {0, 3, 2, 4, 2, 0}, {0.0, 0.08, 0.3, 725.0, 0.3, 0.0}},
        {"user_dispersion_films", 5, 4.0, 300.0, 20.0, 0, true,
         {0, 5, 1, 5, 0}, {0.0, 0.4, 500.0, 1.2, 0.0},
         {0.01, -0.02, 1.45, 0.0, 0.0, 0.0, 0.0, 0.05, 1.9},
         {0.0, 0.0, 1e-4, 0.0, 0.0, 0.0, 1e-3, 0.0, 0.002}},
        {"oxide_on_doped_substrate", 4, 10.0, 300.0, 15.0, -1, true,
         {0, 2, 6, 0}, {0.0, 0.2, 400.0, 0.0},
         {}, {},
         {0.0, 1e19, 0.0}, {0.0, 0.0, 0.0}, {0.0, 8.5e18, 0.0}, {0.0, 30.0, 0.0}},
        {"doped_film_on_silicon", 4, 5.0, 350.0, 50.0, 3, true,
         {0, 6, 1, 0}, {0.0, 0.5, 500.0, 0.0},
         {}, {},
         {0.0, 0.0, 0.0}, {1e20, 0.0, 0.0}, {100.0, 0.0, 0.0}, {9e19, 0.0, 0.0}},
        {"unclaimed_codes_are_vacuum", 5, 0.8, 300.0, 35.0, 2, true,
         {0, 7, 1, -3, 0}, {0.0, 0.3, 300.0, 0.2, 0.0}},
        {"silicon_incidence_medium", 3, 1.0, 300.0, 20.0, 3, true,
         {1, 2, 0}, {0.0, 0.25, 0.0}},
        {"single_medium", 1, 1.0, 300.0, 30.0, 3, false,
         {2}, {1.0}},
        {"one_interface", 2, 1.1, 500.0, 70.0, 1, false,
         {0, 1}, {0.0, 0.0}},
        {"mirror_on_silicon", 8, 0.9, 300.0, 10.0, 3, true,
         {0, 2, 3, 2, 3, 2, 1, 0}, {0.0, 0.15, 0.11, 0.15, 0.11, 0.15, 700.0, 0.0}},
        {"mixed_doped_wafer", 6, 3.0, 500.0, 40.0, 1, true,
         {0, 5, 6, 4, 6, 0}, {0.0, 0.1, 2.0, 600.0, 1.0, 0.0},
         {0.0, 0.0, 2.1}, {0.0, 0.0, 0.01},
         {0.0, 2e18, 0.0, 5e17, 0.0}, {0.0, 0.0, 0.0, 1e15, 0.0}, {0.0, 1.9e18, 0.0, 4.9e17, 0.0},
         {0.0, 1e3, 0.0, 2e2, 0.0}},
    };
  // clang-format on
  return table;
}

// Inputs of carrier_concentration: dopant concentrations in cm^-3,
// ionisation energies in eV, temperature in kelvin.
struct CarrierInputs {
  const char* name;
  double donor, acceptor, donor_energy, acceptor_energy, temperature;
};

inline const std::vector<CarrierInputs>& carrier_inputs() {
  static const std::vector<CarrierInputs> table = {
      {"intrinsic_300K", 0.0, 0.0, 0.045, 0.045, 300.0},
      {"n_type_1e16_300K", 1e16, 0.0, 0.045, 0.045, 300.0},
      {"n_type_1e20_300K", 1e20, 0.0, 0.045, 0.045, 300.0},
      {"compensated_450K", 5e17, 1e17, 0.054, 0.045, 450.0},
      // No sign change within the scans: the solver reports "-1" and
      // answers at the end of its range.
      {"p_type_1e16_200K", 0.0, 1e16, 0.045, 0.045, 200.0},
  };
  return table;
}

// What a record must show whatever the platform.
enum class Expect {
  computed,   // the export computed (values compared between platforms)
  refused,    // NaN in the result elements, the element behind them kept
  untouched,  // result array refused: every element kept
};

struct Record {
  std::string key;
  Expect expect;
  std::vector<double> values;
};

// Value every result element holds before a call.
constexpr double sentinel = -7.25;

// Elements of the result arrays: one more than the export writes, to show
// that it writes no further.
constexpr uint32_t stack_result_elements = 4;
constexpr uint32_t carrier_result_elements = 3;

inline std::vector<double> read_back(SAFEARRAY* array, uint32_t count) {
  std::vector<double> values(count);
  std::memcpy(values.data(), array->pvData, count * sizeof(double));
  return values;
}

// The nine arrays of one stack call, as the exports take them.
struct StackArrays {
  SAFEARRAY* material;
  SAFEARRAY* thickness;
  SAFEARRAY* n_coefficients;
  SAFEARRAY* k_coefficients;
  SAFEARRAY* donor;
  SAFEARRAY* acceptor;
  SAFEARRAY* electron;
  SAFEARRAY* hole;
  SAFEARRAY* result;
};

// The references a host passes: the address of each descriptor pointer. A
// test may replace any of them by a null reference.
struct StackReferences {
  SAFEARRAY** material;
  SAFEARRAY** thickness;
  SAFEARRAY** n_coefficients;
  SAFEARRAY** k_coefficients;
  SAFEARRAY** donor;
  SAFEARRAY** acceptor;
  SAFEARRAY** electron;
  SAFEARRAY** hole;
  SAFEARRAY** result;
};

inline StackReferences references(StackArrays& a) {
  return {&a.material, &a.thickness, &a.n_coefficients, &a.k_coefficients, &a.donor,
          &a.acceptor, &a.electron,  &a.hole,           &a.result};
}

// How a host lays out its arrays: the lower bound of every dimension, and the
// coefficient arrays one-dimensional (3 * rows) or two-dimensional (3 x rows).
struct Layout {
  const char* name;
  int32_t lower_bound;
  bool two_dimensional_coefficients;
};

constexpr Layout layouts[] = {{"lb0_1d", 0, false}, {"lb1_2d", 1, true}};

template <class Arrays>
StackArrays build_arrays(Arrays& arrays, const Stack& s, const Layout& layout) {
  const uint32_t layers = static_cast<uint32_t>(s.layer_count);
  const uint32_t rows = layers - 1;
  const int32_t lb = layout.lower_bound;
  StackArrays a;
  a.material = arrays.int32s(s.material, layers, lb);
  a.thickness = arrays.doubles(s.thickness, layers, lb);
  a.n_coefficients = layout.two_dimensional_coefficients ? arrays.coefficient_rows(s.n_coefficients, rows, lb)
                                                         : arrays.doubles(s.n_coefficients, 3 * rows, lb);
  a.k_coefficients = layout.two_dimensional_coefficients ? arrays.coefficient_rows(s.k_coefficients, rows, lb)
                                                         : arrays.doubles(s.k_coefficients, 3 * rows, lb);
  a.donor = arrays.doubles(s.donor, rows, lb);
  a.acceptor = arrays.doubles(s.acceptor, rows, lb);
  a.electron = arrays.doubles(s.electron, rows, lb);
  a.hole = arrays.doubles(s.hole, rows, lb);
  const std::vector<double> fresh(stack_result_elements, sentinel);
  a.result = arrays.doubles(fresh.data(), stack_result_elements, lb);
  return a;
}

inline void reset(SAFEARRAY* result, uint32_t count) {
  double* elements = static_cast<double*>(result->pvData);
  for (uint32_t i = 0; i < count; ++i) elements[i] = sentinel;
}

// The eight stack exports on one stack, each recorded under prefix + name.
// `result_elements` is what the result array holds (fewer than 3 to test a
// refused result array); `skip_undoped` leaves out the two exports that take
// no doping arrays.
inline void call_stack_exports(const Exports& x, const Stack& s, StackReferences r, StackArrays& a,
                               uint32_t result_elements, const std::string& prefix, Expect expect, bool skip_undoped,
                               std::vector<Record>& out) {
  auto stack_call = [&](const char* name, auto&& call) {
    reset(a.result, result_elements);
    call();
    out.push_back({prefix + name, expect, read_back(a.result, result_elements)});
  };
  auto hemi_call = [&](const char* name, auto&& call) {
    // A hemispherical export has no result array to refuse.
    if (expect == Expect::untouched) return;
    out.push_back({prefix + name, expect, {call()}});
  };
  const int32_t n = s.layer_count;
  if (!skip_undoped) {
    stack_call("multi_coh_user", [&] {
      x.multi_coh_user(n, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                       r.n_coefficients, r.k_coefficients, r.result);
    });
  }
  stack_call("multi_coh_user_doped", [&] {
    x.multi_coh_user_doped(n, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                           r.n_coefficients, r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole, r.result);
  });
  hemi_call("Hemi_coh", [&] {
    return x.hemi_coh(n, s.wavelength, s.temperature, r.material, r.thickness, s.polarization, r.n_coefficients,
                      r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole);
  });
  hemi_call("Hemi_coh_opaque", [&] {
    return x.hemi_coh_opaque(n, s.wavelength, s.temperature, r.material, r.thickness, s.polarization, r.n_coefficients,
                             r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole);
  });
  if (!s.has_substrate) return;
  if (!skip_undoped) {
    stack_call("multi_incoh_user", [&] {
      x.multi_incoh_user(n, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                         r.n_coefficients, r.k_coefficients, r.result);
    });
  }
  stack_call("multi_incoh_user_doped", [&] {
    x.multi_incoh_user_doped(n, s.wavelength, s.temperature, s.angle, r.material, r.thickness, s.polarization,
                             r.n_coefficients, r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole, r.result);
  });
  hemi_call("Hemi_incoh", [&] {
    return x.hemi_incoh(n, s.wavelength, s.temperature, r.material, r.thickness, s.polarization, r.n_coefficients,
                        r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole);
  });
  hemi_call("Hemi_incoh_opaque", [&] {
    return x.hemi_incoh_opaque(n, s.wavelength, s.temperature, r.material, r.thickness, s.polarization,
                               r.n_coefficients, r.k_coefficients, r.donor, r.acceptor, r.electron, r.hole);
  });
}

// The stack used for the refusals: user dispersion in layer 2 (the coefficient
// arrays must hold 6 elements), doped silicon in layer 1 (the doping arrays
// must hold 1).
inline Stack refusal_stack() {
  // clang-format off
    return {"refusal_base", 5, 4.0, 300.0, 30.0, 3, true,
            {0, 6, 5, 1, 0}, {0.0, 0.3, 0.2, 500.0, 0.0},
            {0.0, 0.0, 0.0, 0.0, 0.0, 1.6}, {0.0, 0.0, 0.0, 0.0, 0.0, 1e-3},
            {1e18}, {0.0}, {9.9e17}, {1e3}};
  // clang-format on
}

// Every export on every stack in both layouts, carrier_concentration on every
// input, then the refusals: an array too short, of the wrong element size,
// missing (null descriptor) or not passed at all (null reference).
template <class Arrays>
std::vector<Record> run_all(Arrays& arrays, const Exports& x) {
  std::vector<Record> out;
  for (const Stack& s : stacks()) {
    for (const Layout& layout : layouts) {
      StackArrays a = build_arrays(arrays, s, layout);
      call_stack_exports(x, s, references(a), a, stack_result_elements, std::string(s.name) + "/" + layout.name + "/",
                         Expect::computed, false, out);
    }
  }
  for (const CarrierInputs& c : carrier_inputs()) {
    for (const Layout& layout : layouts) {
      const std::vector<double> fresh(carrier_result_elements, sentinel);
      SAFEARRAY* result = arrays.doubles(fresh.data(), carrier_result_elements, layout.lower_bound);
      x.carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, &result);
      out.push_back({std::string(c.name) + "/" + layout.name + "/carrier_concentration", Expect::computed,
                     read_back(result, carrier_result_elements)});
    }
  }

  const Stack base = refusal_stack();
  const Layout& layout = layouts[1];
  const int32_t lb = layout.lower_bound;
  const uint32_t layers = static_cast<uint32_t>(base.layer_count);
  const double as_doubles[max_layers] = {0.0, 6.0, 5.0, 1.0, 0.0};
  const int32_t as_int32s[max_layers] = {0, 1, 1, 500, 0};
  {
    StackArrays a = build_arrays(arrays, base, layout);
    call_stack_exports(x, base, references(a), a, stack_result_elements, "refusal/accepted/", Expect::computed, false,
                       out);
  }
  auto refuse = [&](const char* what, bool doping_only, auto&& spoil) {
    StackArrays a = build_arrays(arrays, base, layout);
    StackReferences r = references(a);
    spoil(a, r);
    call_stack_exports(x, base, r, a, stack_result_elements, std::string("refusal/") + what + "/", Expect::refused,
                       doping_only, out);
  };
  refuse("material_short", false,
         [&](StackArrays& a, StackReferences&) { a.material = arrays.int32s(base.material, layers - 1, lb); });
  refuse("material_as_doubles", false,
         [&](StackArrays& a, StackReferences&) { a.material = arrays.doubles(as_doubles, layers, lb); });
  refuse("thickness_as_int32", false,
         [&](StackArrays& a, StackReferences&) { a.thickness = arrays.int32s(as_int32s, layers, lb); });
  refuse("thickness_null_descriptor", false, [&](StackArrays& a, StackReferences&) { a.thickness = nullptr; });
  refuse("k_coefficients_null_reference", false, [&](StackArrays&, StackReferences& r) { r.k_coefficients = nullptr; });
  refuse("n_coefficients_short", false,
         [&](StackArrays& a, StackReferences&) { a.n_coefficients = arrays.doubles(base.n_coefficients, 5, lb); });
  refuse("free_hole_short", true, [&](StackArrays& a, StackReferences&) { a.hole = arrays.doubles(base.hole, 0, lb); });
  refuse("donor_null_descriptor", true, [&](StackArrays& a, StackReferences&) { a.donor = nullptr; });
  {
    // A result array of two elements cannot take R, T and A: nothing is written.
    StackArrays a = build_arrays(arrays, base, layout);
    const std::vector<double> fresh(2, sentinel);
    a.result = arrays.doubles(fresh.data(), 2, lb);
    call_stack_exports(x, base, references(a), a, 2, "refusal/result_short/", Expect::untouched, false, out);
  }
  {
    const CarrierInputs& c = carrier_inputs()[1];
    const std::vector<double> fresh(1, sentinel);
    SAFEARRAY* result = arrays.doubles(fresh.data(), 1, lb);
    x.carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, &result);
    out.push_back({"refusal/result_short/carrier_concentration", Expect::untouched, read_back(result, 1)});
    // No result array at all: the call returns without writing anywhere.
    x.carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, nullptr);
    SAFEARRAY* missing = nullptr;
    x.carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, &missing);
  }
  return out;
}

}  // namespace host_cases
