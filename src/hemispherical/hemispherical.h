// Hemispherical values: a directional quantity q(theta) of one stack summed
// over 180 polar angles theta_k = 0.1 + 0.5 k degrees (k = 0 .. 179) with the
// weight sin(theta) cos(theta) and scaled by pi/180, so that q = 1 at every
// angle gives 1. This approximates 2 * integral of q sin cos over 0 .. 90 deg.
//
// Arguments as in coherent/coherent_stack.h (no angle); the doped form of the
// layer assembly is used. The layer indices do not depend on the angle and are
// assembled once per call. Stacks outside the contract of the per-angle
// evaluation return NaN.
#pragma once

#include <cstdint>

namespace kelvara {

// Absorptance (directional emittance) of a coherent stack.
double Hemi_coh(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                const double* thickness, int32_t polarization, const double* n_coefficients,
                const double* k_coefficients, const double* donor_concentration,
                const double* acceptor_concentration, const double* free_electron_concentration,
                const double* free_hole_concentration);

// 1 - R of a coherent stack (emittance of an opaque specimen; T is ignored).
double Hemi_coh_opaque(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                       const double* thickness, int32_t polarization, const double* n_coefficients,
                       const double* k_coefficients, const double* donor_concentration,
                       const double* acceptor_concentration, const double* free_electron_concentration,
                       const double* free_hole_concentration);

// Absorptance of a stack on a thick incoherent substrate.
double Hemi_incoh(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                  const double* thickness, int32_t polarization, const double* n_coefficients,
                  const double* k_coefficients, const double* donor_concentration,
                  const double* acceptor_concentration, const double* free_electron_concentration,
                  const double* free_hole_concentration);

// 1 - R of a stack on a thick incoherent substrate.
double Hemi_incoh_opaque(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                         const double* thickness, int32_t polarization, const double* n_coefficients,
                         const double* k_coefficients, const double* donor_concentration,
                         const double* acceptor_concentration, const double* free_electron_concentration,
                         const double* free_hole_concentration);

}  // namespace kelvara
