// Hemispherical sums over the polar angle of incidence.
#include "hemispherical/hemispherical.h"

#include <cmath>
#include <limits>

#include "coherent/coherent_stack.h"
#include "incoherent/incoherent_stack.h"
#include "stack/layer_stack.h"

namespace kelvara {

namespace {

// The sums of the quantities `quantities` asks for (absorptance into sums[0],
// 1 - R into sums[1]) over the 180 angles, from one evaluation per angle.
template <bool kAbsorptance, bool kOneMinusR>
void sums_over_angles(Treatment treatment, int32_t layer_count, double wavelength, const LayerIndex* layers,
                      const double* thickness, int32_t polarization, double* sums) {
  // What does not depend on the angle is prepared once for all 180 angles.
  CoherentPrepared coherent;
  IncoherentPrepared incoherent;
  if (treatment == Treatment::coherent) {
    prepare_coherent_stack(layer_count, wavelength, layers, thickness, coherent);
  } else {
    prepare_incoherent_stack(layer_count, wavelength, layers, thickness, incoherent);
  }
  // theta advances by repeated addition of 0.5 deg; the test follows the
  // increment, so 0.1 .. 89.6 deg (180 angles) are evaluated and neither
  // normal nor grazing incidence is.
  double theta = 0.1;
  double absorptance = 0.0;
  double one_minus_r = 0.0;
  double triple[3] = {0.0, 0.0, 0.0};
  do {
    // The sine of the angle serves the stack and the weight alike.
    const double r = theta * kDegreesToRadians;
    const double sine = std::sin(r);
    if (treatment == Treatment::coherent) {
      coherent_stack_rt_prepared(coherent, sine, polarization, triple);
    } else {
      incoherent_stack_rt_prepared(incoherent, sine, polarization, triple);
    }
    const double w = sine * std::cos(r);
    if (kAbsorptance) absorptance = absorptance + w * triple[2];
    if (kOneMinusR) one_minus_r = one_minus_r + w * (1.0 - triple[0]);
    theta = theta + 0.5;
  } while (theta < 89.9);
  // Twice the 0.5 deg step in radians, pi/180.
  if (kAbsorptance) sums[0] = absorptance * kDegreesToRadians;
  if (kOneMinusR) sums[1] = one_minus_r * kDegreesToRadians;
}

}  // namespace

double hemispherical_sum(Treatment treatment, Quantity quantity, int32_t layer_count, double wavelength,
                         const LayerIndex* layers, const double* thickness, int32_t polarization) {
  double sums[2] = {0.0, 0.0};
  if (quantity == Quantity::absorptance) {
    sums_over_angles<true, false>(treatment, layer_count, wavelength, layers, thickness, polarization, sums);
    return sums[0];
  }
  sums_over_angles<false, true>(treatment, layer_count, wavelength, layers, thickness, polarization, sums);
  return sums[1];
}

void hemispherical_sums(Treatment treatment, int32_t layer_count, double wavelength, const LayerIndex* layers,
                        const double* thickness, int32_t polarization, double* sums) {
  sums_over_angles<true, true>(treatment, layer_count, wavelength, layers, thickness, polarization, sums);
}

double hemispherical(Treatment treatment, Quantity quantity, const LayerStack& stack, const EvaluationPoint& at) {
  const bool doped = stack.doping != nullptr;
  const bool in_contract = treatment == Treatment::coherent
                               ? stack_in_contract(stack.count, stack.material, doped)
                               : incoherent_stack_in_contract(stack.count, stack.material, stack.thickness, doped);
  if (!in_contract) return std::numeric_limits<double>::quiet_NaN();
  LayerIndex layers[kMaxLayers];
  assemble_layer_indices(stack, at, layers);
  return hemispherical_sum(treatment, quantity, stack.count, at.wavelength, layers, stack.thickness, at.polarization);
}

void hemispherical_both(Treatment treatment, const LayerStack& stack, const EvaluationPoint& at, double* sums) {
  const bool doped = stack.doping != nullptr;
  const bool in_contract = treatment == Treatment::coherent
                               ? stack_in_contract(stack.count, stack.material, doped)
                               : incoherent_stack_in_contract(stack.count, stack.material, stack.thickness, doped);
  if (!in_contract) {
    sums[0] = sums[1] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  LayerIndex layers[kMaxLayers];
  assemble_layer_indices(stack, at, layers);
  hemispherical_sums(treatment, stack.count, at.wavelength, layers, stack.thickness, at.polarization, sums);
}

}  // namespace kelvara
