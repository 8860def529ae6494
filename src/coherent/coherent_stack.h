// Coherent stack: R, T and A of a stack of plane-parallel layers treated with
// wave amplitudes throughout (thin-film interference in every layer), from
// Fresnel coefficients, a backward and a forward amplitude recursion and the
// Poynting fluxes of the incident, reflected and transmitted waves.
//
// Layers 0 (incidence medium) .. N-1 (exit medium); thickness entries
// 1 .. N-2 are read. Wavelength in micrometres, angle of incidence in layer 0
// in degrees from the normal, polarization 1 = p (TM), 2 = s (TE), other =
// mean of the two; `result` receives R, T, A = (1 - R) - T.
//
// Why two coherent solvers: this one, with amplitudes and Poynting fluxes,
// lets every layer absorb, the incidence medium included, and is the
// coherent treatment of whole stacks. The film stacks beside an incoherent
// substrate are solved by film_stack_rt (2x2 transfer matrices), which takes
// its incidence medium as non-absorbing, as the substrate's real index is
// there; each treatment keeps the solver its results are defined by.
#pragma once

#include <cstdint>

#include "stack/layer_stack.h"

namespace kelvara {

// The computation on assembled layer indices (only layers[j].index is used).
// Requires 1 <= layer_count <= kMaxLayers.
void coherent_stack_rt(int32_t layer_count, double wavelength, double angle, const LayerIndex* layers,
                       const double* thickness, int32_t polarization, double* result);

// What does not depend on the angle of incidence, prepared once per stack (and
// wavelength) for evaluations at many angles.
struct CoherentPrepared {
  int32_t count;
  Complex eps[kMaxLayers];  // relative permittivities N_j^2
  double d[kMaxLayers];     // film thicknesses (um), 0 for the two end media
  double k0_squared;        // (2 pi / lambda)^2, (rad/um)^2
  Complex kx_scale;         // k0 sqrt(eps_0): kx = Re(kx_scale sin(theta))
  double a_p;               // field scale omega eps0 of p
  double a_s;               // field scale 1/(omega mu0) of s
};

void prepare_coherent_stack(int32_t layer_count, double wavelength, const LayerIndex* layers, const double* thickness,
                            CoherentPrepared& prepared);

// coherent_stack_rt on a prepared stack at the angle whose sine the caller
// formed as sin(angle * kDegreesToRadians), angle in degrees.
void coherent_stack_rt_prepared(const CoherentPrepared& prepared, double sine, int32_t polarization, double* result);

// Assembly plus computation, the one core of both forms (the undoped form
// when stack.doping is null: code 6 is vacuum). Stacks outside the contract
// (see stack_in_contract) give NaN in all three results.
void coherent_stack_eval(const LayerStack& stack, const EvaluationPoint& at, double* result);

}  // namespace kelvara
