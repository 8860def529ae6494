// Incoherent stack: the thickest layer is a substrate too thick for
// interference. Amplitudes add inside the film stacks on its two sides (each
// solved by film_stack_rt), powers add across the substrate, whose multiple
// passes are summed with its single-pass attenuation.
//
// Arguments as in coherent/coherent_stack.h; every thickness entry is read (the
// incidence and exit media take part in the search for the substrate and pass
// their thickness on to the film stacks).
#pragma once

#include <cstdint>

#include "stack/layer_stack.h"

namespace kelvara {

// Capacity of each film stack beside the substrate, the substrate included:
// at most 24 layers in front of it and 24 behind it.
constexpr int32_t kMaxSideEntries = KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE + 1;

// Index of the thickest layer; of equally thick layers the lowest index wins,
// and a count of 1 gives 0.
int32_t thickest_layer(const double* thickness, int32_t count);

// True when the stack has an inner substrate and both film stacks fit:
// 3 <= layer_count <= kMaxLayers, layer 0 carries no code that reads a row
// (see stack_in_contract), and the thickest layer S satisfies 1 <= S <= N-2,
// S <= 24 and N-1-S <= 24. Reads thickness only once the count is in range.
bool incoherent_stack_in_contract(int32_t layer_count, const int32_t* material, const double* thickness, bool doped);

// The part of that contract that depends on the thicknesses alone: 3 <=
// layer_count <= kMaxLayers, an inner thickest layer and both film stacks
// within kMaxSideEntries. The contract of a stack given by its indices.
bool incoherent_form_fits(int32_t layer_count, const double* thickness);

// The computation on assembled layer indices; requires
// incoherent_stack_in_contract.
void incoherent_stack_rt(int32_t layer_count, double wavelength, double angle, const LayerIndex* layers,
                         const double* thickness, int32_t polarization, double* result);

// One film stack beside the substrate: complex index, its prepared divisor and
// thickness (um) of each entry.
struct FilmStack {
  Complex index[kMaxSideEntries];
  Divisor index_divisor[kMaxSideEntries];
  double thickness[kMaxSideEntries];
  int32_t count;
};

// What does not depend on the angle of incidence, prepared once per stack
// (and wavelength) for evaluations at many angles.
struct IncoherentPrepared {
  FilmStack front;     // layers 0 .. S-1, then the substrate
  FilmStack reversed;  // the same entries in reverse order
  FilmStack back;      // the substrate, then layers S+1 .. N-1
  double n_incidence;  // Re(N_0)
  double n_substrate;
  double attenuation;  // (4 pi k_S / lambda) d_S, the substrate's exponent at normal incidence
  double wavelength;
};

void prepare_incoherent_stack(int32_t layer_count, double wavelength, const LayerIndex* layers, const double* thickness,
                              IncoherentPrepared& prepared);

// incoherent_stack_rt on a prepared stack at the angle whose sine the caller
// formed as sin(angle * kDegreesToRadians), angle in degrees.
void incoherent_stack_rt_prepared(const IncoherentPrepared& prepared, double sine, int32_t polarization,
                                  double* result);

// Assembly plus computation, the one core of both forms (the undoped form
// when stack.doping is null: code 6 is vacuum). Stacks outside the contract
// give NaN in all three results.
void incoherent_stack_eval(const LayerStack& stack, const EvaluationPoint& at, double* result);

}  // namespace kelvara
