// Coherent stack: R, T and A of a stack of plane-parallel layers treated with
// wave amplitudes throughout (thin-film interference in every layer), from
// Fresnel coefficients, a backward and a forward amplitude recursion and the
// Poynting fluxes of the incident, reflected and transmitted waves.
//
// Arguments shared by the functions below:
//   layer_count   N, layers 0 (incidence medium) .. N-1 (exit medium)
//   wavelength    vacuum wavelength, micrometres
//   temperature   kelvin (silicon and doped-silicon models only)
//   angle         angle of incidence in layer 0, degrees from the normal
//   material, thickness (micrometres; entries 1 .. N-2 are read),
//   n_coefficients, k_coefficients, doping rows: see stack/layer_stack.h
//   polarization  1 = p (TM), 2 = s (TE), other = mean of the two
//   result        receives R, T, A = (1 - R) - T
#pragma once

#include <cstdint>

#include "stack/layer_stack.h"

namespace kelvara {

// The computation on assembled layer indices (only layers[j].index is used).
// Requires 1 <= layer_count <= kMaxLayers.
void coherent_stack_rt(int32_t layer_count, double wavelength, double angle, const LayerIndex* layers,
                       const double* thickness, int32_t polarization, double* result);

// Assembly plus computation, the one core of both forms; `doping` == nullptr
// is the undoped form (code 6 is vacuum). Stacks outside the contract (see
// stack_in_contract) give NaN in all three results.
void coherent_stack_eval(int32_t layer_count, double wavelength, double temperature, double angle,
                         const int32_t* material, const double* thickness, int32_t polarization,
                         const double* n_coefficients, const double* k_coefficients, const DopingRows* doping,
                         double* result);

// Undoped form.
void multi_coh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                    const int32_t* material, const double* thickness, int32_t polarization,
                    const double* n_coefficients, const double* k_coefficients, double* result);

// Doped form on plain arrays: the per-angle evaluation of the hemispherical sums.
void coherent_angle_eval(int32_t layer_count, double wavelength, double temperature, double angle,
                         const int32_t* material, const double* thickness, int32_t polarization,
                         const double* n_coefficients, const double* k_coefficients,
                         const double* donor_concentration, const double* acceptor_concentration,
                         const double* free_electron_concentration, const double* free_hole_concentration,
                         double* result);

}  // namespace kelvara
