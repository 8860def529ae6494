// C API: optical constants of the built-in materials and carrier statistics.
// Each function forwards to the core; none lets an exception out (a failure
// that cannot happen in the arithmetic below would give NaN results).
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "carriers/carrier_concentration.h"
#include "carriers/fermi.h"
#include "kelvara/kelvara.h"
#include "materials/coverage.h"
#include "materials/doped_silicon.h"
#include "materials/silicon.h"
#include "materials/tabulated.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename F>
double guarded(F f) {
  try {
    return f();
  } catch (...) {
    return kNaN;
  }
}

}  // namespace

extern "C" {

KELVARA_API double kelvara_silicon_n(double temperature, double wavelength) {
  return guarded([&] { return kelvara::silicon_n(temperature, wavelength); });
}

KELVARA_API double kelvara_silicon_k(double temperature, double wavelength) {
  return guarded([&] { return kelvara::silicon_k(temperature, wavelength); });
}

KELVARA_API int32_t kelvara_material_table_range(int32_t material_code, int32_t quantity, double* shortest_um,
                                                 double* longest_um) {
  const bool n = quantity == KELVARA_REFRACTIVE_INDEX;
  const bool k = quantity == KELVARA_EXTINCTION_COEFFICIENT;
  kelvara::TableSpan span{kNaN, kNaN};
  bool found = true;
  switch (material_code) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS:
    case KELVARA_DOPED_SILICON:
      found = k;
      if (k) span = kelvara::silicon_lattice_span();
      break;
    case KELVARA_FUSED_SILICA:
      found = n || k;
      if (n) span = kelvara::silica_n_span();
      if (k) span = kelvara::silica_k_span();
      break;
    case KELVARA_SILICON_NITRIDE:
      found = n || k;
      if (n) span = kelvara::nitride_n_span();
      if (k) span = kelvara::nitride_k_span();
      break;
    default:
      found = false;
      break;
  }
  if (shortest_um) *shortest_um = span.first;
  if (longest_um) *longest_um = span.last;
  return found ? 1 : 0;
}

KELVARA_API int32_t kelvara_material_coverage(int32_t material_code, double* shortest_um, double* longest_um,
                                              double* switch_points_um, int32_t capacity) {
  const kelvara::MaterialCoverage c = kelvara::material_coverage(material_code);
  if (shortest_um) *shortest_um = c.shortest;
  if (longest_um) *longest_um = c.longest;
  if (switch_points_um)
    for (int32_t i = 0; i < c.count && i < capacity; ++i) switch_points_um[i] = c.switch_points[i];
  return c.count;
}

KELVARA_API int32_t kelvara_material_nodes(int32_t material_code, double shortest_um, double longest_um,
                                           double* nodes_um, int32_t capacity) {
  if (!(shortest_um <= longest_um)) return -1;  // also a NaN end
  return kelvara::material_nodes(material_code, shortest_um, longest_um, nodes_um, capacity);
}

KELVARA_API int32_t kelvara_material_switch_points_at(int32_t material_code, double temperature,
                                                      double* switch_points_um, int32_t capacity) {
  return kelvara::material_switch_points_at(material_code, temperature, switch_points_um, capacity);
}

KELVARA_API double kelvara_silica_n(double wavelength) {
  return guarded([&] { return kelvara::silica_n(wavelength); });
}

KELVARA_API double kelvara_silica_k(double wavelength) {
  return guarded([&] { return kelvara::silica_k(wavelength); });
}

KELVARA_API double kelvara_nitride_n(double wavelength) {
  return guarded([&] { return kelvara::nitride_n(wavelength); });
}

KELVARA_API double kelvara_nitride_k(double wavelength) {
  return guarded([&] { return kelvara::nitride_k(wavelength); });
}

KELVARA_API void kelvara_doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                                             double acceptor_concentration, double free_electron_m3,
                                             double free_hole_m3, double* n_and_k) {
  try {
    const kelvara::Complex index = kelvara::doped_silicon_index(wavelength, temperature, donor_concentration,
                                                                acceptor_concentration, free_electron_m3, free_hole_m3);
    n_and_k[0] = index.re;
    n_and_k[1] = index.im;
  } catch (...) {
    n_and_k[0] = kNaN;
    n_and_k[1] = kNaN;
  }
}

KELVARA_API double kelvara_fermi_half_integral(double eta) {
  return guarded([&] { return kelvara::fermi_half_integral(eta); });
}

KELVARA_API int32_t kelvara_carrier_concentration_status(double donor_concentration, double acceptor_concentration,
                                                         double donor_energy, double acceptor_energy,
                                                         double temperature, double* result) {
  try {
    const int reports = kelvara::carrier_concentration(donor_concentration, acceptor_concentration, donor_energy,
                                                       acceptor_energy, temperature, result);
    return reports == 0 ? KELVARA_CARRIER_OK : KELVARA_CARRIER_NO_ROOT;
  } catch (...) {
    result[0] = kNaN;
    result[1] = kNaN;
    return KELVARA_CARRIER_OK;
  }
}

// The printing form: "\n-1" on standard output for each overrun report of
// the scans, as callers of this function (and of the host export over it)
// have always seen it.
KELVARA_API void kelvara_carrier_concentration(double donor_concentration, double acceptor_concentration,
                                               double donor_energy, double acceptor_energy, double temperature,
                                               double* result) {
  int reports = 0;
  try {
    reports = kelvara::carrier_concentration(donor_concentration, acceptor_concentration, donor_energy, acceptor_energy,
                                             temperature, result);
  } catch (...) {
    result[0] = kNaN;
    result[1] = kNaN;
  }
  for (int i = 0; i < reports; ++i) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::fputs("-1", stdout);
  }
}

}  // extern "C"
