// The automation-host boundary: the nine exports of Kelvara.dll over SAFEARRAY
// descriptors passed by reference, each a thin layer over the C API of
// include/kelvara/kelvara.h, which does the computing (and refuses layer
// counts and material codes outside its contract with NaN).
//
// The host has no error channel and the core reads its arrays blind, so a
// short or missing host array would make the library read or write outside
// it. Before anything is computed, every array argument is therefore checked
// against what the call will read; storage (pvData) is read only from an
// array that has passed. A refused call writes NaN into the result elements
// when the result array itself passes, else nothing; the hemispherical
// exports return NaN.
#include "host_exports.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "kelvara/kelvara.h"

namespace {

// Element sizes in bytes of the two kinds of host array: 32-bit signed
// integers (material codes) and IEEE 754 doubles (everything else).
constexpr uint32_t int32_bytes = 4;
constexpr uint32_t double_bytes = 8;

// Material codes whose layers read a row of the row arrays: user dispersion
// reads the coefficient arrays, doped silicon the four doping arrays.
constexpr int32_t user_dispersion_code = 5;
constexpr int32_t doped_silicon_code = 6;

// Elements written into the result array.
constexpr uint64_t stack_result_count = 3;    // R, T, A
constexpr uint64_t carrier_result_count = 2;  // n, p

constexpr double refused = std::numeric_limits<double>::quiet_NaN();

// Number of elements held by a descriptor: the product of the element counts
// of all its dimensions (none for a descriptor without dimensions), saturated
// at the largest uint64_t.
uint64_t element_count(const SAFEARRAY& array) {
  if (array.cDims == 0) return 0;
  const SAFEARRAYBOUND* bounds = array.rgsabound;
  uint64_t count = 1;
  for (uint16_t d = 0; d < array.cDims; ++d) {
    const uint64_t elements = bounds[d].cElements;
    if (elements == 0) return 0;
    count = count > std::numeric_limits<uint64_t>::max() / elements ? std::numeric_limits<uint64_t>::max()
                                                                    : count * elements;
  }
  return count;
}

// Feature flags of a descriptor that name the kind of its elements. With
// have_vartype the variant type of the elements is stored in the 32 bits just
// before the descriptor (where the platform's array functions put it); the
// others mark elements that are strings, interface pointers, variants or
// records, never numbers.
constexpr uint16_t feature_record = 0x0020;
constexpr uint16_t feature_have_iid = 0x0040;
constexpr uint16_t feature_have_vartype = 0x0080;
constexpr uint16_t feature_not_numbers = 0x0100 | 0x0200 | 0x0400 | 0x0800 | feature_record | feature_have_iid;

// Variant types of the two kinds of element: 32-bit signed integer, double.
constexpr uint32_t vartype_int32 = 3;
constexpr uint32_t vartype_double = 5;

// Whether the element type the descriptor carries, if it carries one, is
// the one expected; a descriptor without one is judged by its element size.
bool element_type_matches(const SAFEARRAY& descriptor, uint32_t element_bytes) {
  if ((descriptor.fFeatures & feature_not_numbers) != 0) return false;
  if ((descriptor.fFeatures & feature_have_vartype) == 0) return true;
  uint32_t vartype;
  std::memcpy(&vartype, reinterpret_cast<const unsigned char*>(&descriptor) - sizeof vartype, sizeof vartype);
  return vartype == (element_bytes == int32_bytes ? vartype_int32 : vartype_double);
}

// Whether an array passed by reference can be read (or written) as `needed`
// elements of `element_bytes` bytes each: the reference and the descriptor
// exist, the element size (and the element type, where the descriptor
// carries it) matches, there are enough elements, and a descriptor that
// claims elements has storage for them. The lower bounds do not matter: the
// first element is element 0.
bool holds(SAFEARRAY* const* array, uint32_t element_bytes, uint64_t needed) {
  if (array == nullptr || *array == nullptr) return false;
  const SAFEARRAY& descriptor = **array;
  if (descriptor.cbElements != element_bytes || !element_type_matches(descriptor, element_bytes)) return false;
  const uint64_t count = element_count(descriptor);
  if (count > 0 && descriptor.pvData == nullptr) return false;
  return count >= needed;
}

template <class Element>
Element* storage(SAFEARRAY* const* array) {
  return static_cast<Element*>((*array)->pvData);
}

// Number of rows of a row array that a stack reads for layers of one code:
// layer i reads row i-1, so the highest such layer i needs rows 0 to i-1.
// Layer 0 has no row (the C API refuses codes 5 and 6 there).
uint64_t rows_read(const int32_t* material, uint64_t layers, int32_t code) {
  uint64_t rows = 0;
  for (uint64_t i = 1; i < layers; ++i) {
    if (material[i] == code) rows = i;
  }
  return rows;
}

// The host arrays describing a stack (the doping arrays only in the forms
// that know doped silicon, null otherwise) ...
struct HostStack {
  SAFEARRAY** material;
  SAFEARRAY** thickness;
  SAFEARRAY** n_coefficients;
  SAFEARRAY** k_coefficients;
  SAFEARRAY** donor_concentration;
  SAFEARRAY** acceptor_concentration;
  SAFEARRAY** free_electron_concentration;
  SAFEARRAY** free_hole_concentration;
};

// ... and their element storage, as the C API takes it.
struct PlainStack {
  const int32_t* material = nullptr;
  const double* thickness = nullptr;
  const double* n_coefficients = nullptr;
  const double* k_coefficients = nullptr;
  const double* donor_concentration = nullptr;
  const double* acceptor_concentration = nullptr;
  const double* free_electron_concentration = nullptr;
  const double* free_hole_concentration = nullptr;
};

// Checks every array of a stack of `layer_count` layers against what the
// C API reads from it and, when all pass, takes their storage into `plain`.
// Material codes and thicknesses: one per layer. Coefficient arrays: three
// doubles per row up to the highest user-dispersion layer. Doping arrays
// (doped forms only): one double per row up to the highest doped-silicon
// layer. Arrays a stack does not read must still be present, of the right
// element size.
bool take_stack(int32_t layer_count, const HostStack& host, bool doped, PlainStack* plain) {
  const uint64_t layers = layer_count > 0 ? static_cast<uint64_t>(layer_count) : 0;
  if (!holds(host.material, int32_bytes, layers)) return false;
  const int32_t* material = storage<const int32_t>(host.material);

  const uint64_t coefficient_rows = rows_read(material, layers, user_dispersion_code);
  if (!holds(host.thickness, double_bytes, layers) || !holds(host.n_coefficients, double_bytes, 3 * coefficient_rows) ||
      !holds(host.k_coefficients, double_bytes, 3 * coefficient_rows)) {
    return false;
  }
  if (doped) {
    const uint64_t doping_rows = rows_read(material, layers, doped_silicon_code);
    if (!holds(host.donor_concentration, double_bytes, doping_rows) ||
        !holds(host.acceptor_concentration, double_bytes, doping_rows) ||
        !holds(host.free_electron_concentration, double_bytes, doping_rows) ||
        !holds(host.free_hole_concentration, double_bytes, doping_rows)) {
      return false;
    }
  }

  plain->material = material;
  plain->thickness = storage<const double>(host.thickness);
  plain->n_coefficients = storage<const double>(host.n_coefficients);
  plain->k_coefficients = storage<const double>(host.k_coefficients);
  if (doped) {
    plain->donor_concentration = storage<const double>(host.donor_concentration);
    plain->acceptor_concentration = storage<const double>(host.acceptor_concentration);
    plain->free_electron_concentration = storage<const double>(host.free_electron_concentration);
    plain->free_hole_concentration = storage<const double>(host.free_hole_concentration);
  }
  return true;
}

// Storage of a result array of `count` doubles, or null when it cannot take them.
double* result_storage(SAFEARRAY** result, uint64_t count) {
  return holds(result, double_bytes, count) ? storage<double>(result) : nullptr;
}

void write_refusal(double* result, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) result[i] = refused;
}

// The one shape of the hemispherical exports: check the stack's arrays (the
// doped form: all eight), then compute on their storage, or refuse with NaN.
template <class Compute>
double hemispherical_export(int32_t layer_count, const HostStack& host, Compute compute) {
  PlainStack s;
  if (!take_stack(layer_count, host, true, &s)) return refused;
  return compute(s);
}

// The one shape of the stack exports: check the result array (nothing is
// written when it cannot take R, T, A), then the stack's arrays (NaN into
// the result when one fails), then compute into the result.
template <class Compute>
void stack_export(int32_t layer_count, const HostStack& host, bool doped, SAFEARRAY** result, Compute compute) {
  double* out = result_storage(result, stack_result_count);
  if (out == nullptr) return;
  PlainStack s;
  if (!take_stack(layer_count, host, doped, &s)) {
    write_refusal(out, stack_result_count);
    return;
  }
  compute(s, out);
}

}  // namespace

extern "C" {

// The four hemispherical exports, one shape: the doped form of the stack.
#define KELVARA_HEMI_EXPORT(name, c_function)                                                                          \
  double KELVARA_HOST_CALL name(int32_t layer_count, double wavelength, double temperature, SAFEARRAY** material,      \
                                SAFEARRAY** thickness, int32_t polarization, SAFEARRAY** n_coefficients,               \
                                SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration,                           \
                                SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration,           \
                                SAFEARRAY** free_hole_concentration) {                                                 \
    const HostStack host{material,                                                                                     \
                         thickness,                                                                                    \
                         n_coefficients,                                                                               \
                         k_coefficients,                                                                               \
                         donor_concentration,                                                                          \
                         acceptor_concentration,                                                                       \
                         free_electron_concentration,                                                                  \
                         free_hole_concentration};                                                                     \
    return hemispherical_export(layer_count, host, [&](const PlainStack& s) {                                          \
      return c_function(layer_count, wavelength, temperature, s.material, s.thickness, polarization, s.n_coefficients, \
                        s.k_coefficients, s.donor_concentration, s.acceptor_concentration,                             \
                        s.free_electron_concentration, s.free_hole_concentration);                                     \
    });                                                                                                                \
  }

KELVARA_HEMI_EXPORT(Hemi_coh, kelvara_hemi_coh)
KELVARA_HEMI_EXPORT(Hemi_coh_opaque, kelvara_hemi_coh_opaque)
KELVARA_HEMI_EXPORT(Hemi_incoh, kelvara_hemi_incoh)
KELVARA_HEMI_EXPORT(Hemi_incoh_opaque, kelvara_hemi_incoh_opaque)
#undef KELVARA_HEMI_EXPORT

void KELVARA_HOST_CALL carrier_concentration(double donor_concentration, double acceptor_concentration,
                                             double donor_energy, double acceptor_energy, double temperature,
                                             SAFEARRAY** result) {
  double* out = result_storage(result, carrier_result_count);
  if (out == nullptr) return;
  kelvara_carrier_concentration(donor_concentration, acceptor_concentration, donor_energy, acceptor_energy, temperature,
                                out);
}

// The two undoped stack exports, one shape ...
#define KELVARA_STACK_EXPORT(name, c_function)                                                                         \
  void KELVARA_HOST_CALL name(int32_t layer_count, double wavelength, double temperature, double angle,                \
                              SAFEARRAY** material, SAFEARRAY** thickness, int32_t polarization,                       \
                              SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** result) {            \
    const HostStack host{material, thickness, n_coefficients, k_coefficients, nullptr, nullptr, nullptr, nullptr};     \
    stack_export(layer_count, host, false, result, [&](const PlainStack& s, double* out) {                             \
      c_function(layer_count, wavelength, temperature, angle, s.material, s.thickness, polarization, s.n_coefficients, \
                 s.k_coefficients, out);                                                                               \
    });                                                                                                                \
  }

// ... and the two doped ones.
#define KELVARA_DOPED_STACK_EXPORT(name, c_function)                                                                   \
  void KELVARA_HOST_CALL name(int32_t layer_count, double wavelength, double temperature, double angle,                \
                              SAFEARRAY** material, SAFEARRAY** thickness, int32_t polarization,                       \
                              SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration, \
                              SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration,             \
                              SAFEARRAY** free_hole_concentration, SAFEARRAY** result) {                               \
    const HostStack host{material,                                                                                     \
                         thickness,                                                                                    \
                         n_coefficients,                                                                               \
                         k_coefficients,                                                                               \
                         donor_concentration,                                                                          \
                         acceptor_concentration,                                                                       \
                         free_electron_concentration,                                                                  \
                         free_hole_concentration};                                                                     \
    stack_export(layer_count, host, true, result, [&](const PlainStack& s, double* out) {                              \
      c_function(layer_count, wavelength, temperature, angle, s.material, s.thickness, polarization, s.n_coefficients, \
                 s.k_coefficients, s.donor_concentration, s.acceptor_concentration, s.free_electron_concentration,     \
                 s.free_hole_concentration, out);                                                                      \
    });                                                                                                                \
  }

KELVARA_STACK_EXPORT(multi_coh_user, kelvara_multi_coh_user)
KELVARA_DOPED_STACK_EXPORT(multi_coh_user_doped, kelvara_multi_coh_user_doped)
KELVARA_STACK_EXPORT(multi_incoh_user, kelvara_multi_incoh_user)
KELVARA_DOPED_STACK_EXPORT(multi_incoh_user_doped, kelvara_multi_incoh_user_doped)
#undef KELVARA_STACK_EXPORT
#undef KELVARA_DOPED_STACK_EXPORT

}  // extern "C"
