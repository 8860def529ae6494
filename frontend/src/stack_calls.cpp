#include "stack_calls.h"

#include <cstdint>

#include "kelvara/kelvara.h"

namespace kelvara::frontend::detail {

Rta stack_rta(const LayerArrays& a, const Point& p, Treatment treatment, Polarization polarization) {
  const auto selector = static_cast<std::int32_t>(polarization);
  double result[3];
  if (treatment == Treatment::coherent && a.doped) {
    kelvara_multi_coh_user_doped(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                                 a.thickness.data(), selector, a.n_coefficients.data(), a.k_coefficients.data(),
                                 a.donor_concentration.data(), a.acceptor_concentration.data(),
                                 a.free_electron_concentration.data(), a.free_hole_concentration.data(), result);
  } else if (treatment == Treatment::coherent) {
    kelvara_multi_coh_user(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                           a.thickness.data(), selector, a.n_coefficients.data(), a.k_coefficients.data(), result);
  } else if (a.doped) {
    kelvara_multi_incoh_user_doped(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                                   a.thickness.data(), selector, a.n_coefficients.data(), a.k_coefficients.data(),
                                   a.donor_concentration.data(), a.acceptor_concentration.data(),
                                   a.free_electron_concentration.data(), a.free_hole_concentration.data(), result);
  } else {
    kelvara_multi_incoh_user(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                             a.thickness.data(), selector, a.n_coefficients.data(), a.k_coefficients.data(), result);
  }
  return Rta{result[0], result[1], result[2]};
}

Hemispherical stack_hemispherical(const LayerArrays& a, const Point& p, Treatment treatment,
                                  Polarization polarization) {
  const auto selector = static_cast<std::int32_t>(polarization);
  const bool coherent = treatment == Treatment::coherent;
  const auto plain = coherent ? kelvara_hemi_coh : kelvara_hemi_incoh;
  const auto opaque = coherent ? kelvara_hemi_coh_opaque : kelvara_hemi_incoh_opaque;
  const double absorptance =
      plain(a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(), a.thickness.data(), selector,
            a.n_coefficients.data(), a.k_coefficients.data(), a.donor_concentration.data(),
            a.acceptor_concentration.data(), a.free_electron_concentration.data(), a.free_hole_concentration.data());
  const double one_minus_r =
      opaque(a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(), a.thickness.data(), selector,
             a.n_coefficients.data(), a.k_coefficients.data(), a.donor_concentration.data(),
             a.acceptor_concentration.data(), a.free_electron_concentration.data(), a.free_hole_concentration.data());
  return Hemispherical{absorptance, one_minus_r};
}

}  // namespace kelvara::frontend::detail
