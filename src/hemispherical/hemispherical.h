// Hemispherical values: a directional quantity q(theta) of one stack summed
// over 180 polar angles theta_k = 0.1 + 0.5 k degrees (k = 0 .. 179) with the
// weight sin(theta) cos(theta) and scaled by pi/180, so that q = 1 at every
// angle gives 1. This approximates 2 * integral of q sin cos over 0 .. 90 deg.
//
// The per-angle step is the index-level computation of the treatment
// (coherent_stack_rt or incoherent_stack_rt) on indices assembled once per
// call, with what does not depend on the angle prepared once as well: each
// angle gives the bits the material-code entry (coherent_stack_eval,
// incoherent_stack_eval) would give at that angle. Stacks outside the contract of the treatment return NaN.
#pragma once

#include <cstdint>

#include "stack/layer_stack.h"

namespace kelvara {

enum class Treatment { coherent, incoherent };

// Quantity summed: the absorptance A (directional emittance), or 1 - R, the
// emittance of a specimen treated as opaque (T ignored).
enum class Quantity { absorptance, one_minus_reflectance };

// On assembled layer indices; requires the treatment's contract
// (1 <= layer_count <= kMaxLayers, or incoherent_form_fits).
double hemispherical_sum(Treatment treatment, Quantity quantity, int32_t layer_count, double wavelength,
                         const LayerIndex* layers, const double* thickness, int32_t polarization);

// On a stack given by material codes; `at.angle` is not used.
double hemispherical(Treatment treatment, Quantity quantity, const LayerStack& stack, const EvaluationPoint& at);

// Both sums from one pass over the angles: sums[0] the absorptance, sums[1]
// 1 - R, each the bits of the sum of that quantity alone (the same per-angle
// values, added in the same order).
void hemispherical_sums(Treatment treatment, int32_t layer_count, double wavelength, const LayerIndex* layers,
                        const double* thickness, int32_t polarization, double* sums);
// On a stack given by material codes; NaN for both outside the contract.
void hemispherical_both(Treatment treatment, const LayerStack& stack, const EvaluationPoint& at, double* sums);

}  // namespace kelvara
