// C API: layer stacks, film stacks and hemispherical values. Each function
// gathers its arguments into the core's stack and evaluation point and calls
// the one core computation of its treatment; the core writes NaN for stacks
// outside the contract. No exception leaves these functions: should one
// arise, the results are NaN.
#include <cstdint>
#include <limits>

#include "coherent/coherent_stack.h"
#include "coherent/film_stack.h"
#include "complex/complex.h"
#include "hemispherical/hemispherical.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"
#include "stack/layer_stack.h"

namespace {

using kelvara::DopingRows;
using kelvara::EvaluationPoint;
using kelvara::LayerStack;
using kelvara::Quantity;
using kelvara::Treatment;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void write_nan(double* triple) {
  triple[0] = kNaN;
  triple[1] = kNaN;
  triple[2] = kNaN;
}

// R, T, A of a stack given by material codes, coherent or incoherent.
void stack_triple(Treatment treatment, const LayerStack& stack, const EvaluationPoint& at, double* result) {
  try {
    if (treatment == Treatment::coherent) {
      kelvara::coherent_stack_eval(stack, at, result);
    } else {
      kelvara::incoherent_stack_eval(stack, at, result);
    }
  } catch (...) {
    write_nan(result);
  }
}

double guarded_hemispherical(Treatment treatment, Quantity quantity, const LayerStack& stack,
                             const EvaluationPoint& at) {
  try {
    return kelvara::hemispherical(treatment, quantity, stack, at);
  } catch (...) {
    return kNaN;
  }
}

// The stack indices of an index-level call, checked against the contract of
// its treatment: false (nothing read) when outside it.
bool take_indices(int32_t layer_count, const double* n, const double* k, const double* thickness, int32_t treatment,
                  kelvara::LayerIndex* layers) {
  if (treatment == KELVARA_COHERENT) {
    if (layer_count < 1 || layer_count > kelvara::kMaxLayers) return false;
  } else if (treatment != KELVARA_INCOHERENT || !kelvara::incoherent_form_fits(layer_count, thickness)) {
    return false;
  }
  for (int32_t j = 0; j < layer_count; ++j) layers[j] = kelvara::index_from_parts(n[j], k[j]);
  return true;
}

}  // namespace

extern "C" {

// The four stack functions: one shape for the two undoped ones ...
#define KELVARA_STACK_FUNCTION(name, treatment)                                                          \
  KELVARA_API void name(int32_t layer_count, double wavelength, double temperature, double angle,        \
                        const int32_t* material, const double* thickness, int32_t polarization,          \
                        const double* n_coefficients, const double* k_coefficients, double* result) {    \
    stack_triple(treatment, {layer_count, material, thickness, n_coefficients, k_coefficients, nullptr}, \
                 {wavelength, temperature, angle, polarization}, result);                                \
  }

// ... and one for the two doped ones.
#define KELVARA_DOPED_STACK_FUNCTION(name, treatment)                                                                  \
  KELVARA_API void name(int32_t layer_count, double wavelength, double temperature, double angle,                      \
                        const int32_t* material, const double* thickness, int32_t polarization,                        \
                        const double* n_coefficients, const double* k_coefficients, const double* donor_concentration, \
                        const double* acceptor_concentration, const double* free_electron_concentration,               \
                        const double* free_hole_concentration, double* result) {                                       \
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,                  \
                            free_hole_concentration};                                                                  \
    stack_triple(treatment, {layer_count, material, thickness, n_coefficients, k_coefficients, &doping},               \
                 {wavelength, temperature, angle, polarization}, result);                                              \
  }

KELVARA_STACK_FUNCTION(kelvara_multi_coh_user, Treatment::coherent)
KELVARA_DOPED_STACK_FUNCTION(kelvara_multi_coh_user_doped, Treatment::coherent)
KELVARA_STACK_FUNCTION(kelvara_multi_incoh_user, Treatment::incoherent)
KELVARA_DOPED_STACK_FUNCTION(kelvara_multi_incoh_user_doped, Treatment::incoherent)
#undef KELVARA_STACK_FUNCTION
#undef KELVARA_DOPED_STACK_FUNCTION

// The four hemispherical functions: one shape, the doped form of the stack.
#define KELVARA_HEMI_FUNCTION(name, treatment, quantity)                                                       \
  KELVARA_API double name(int32_t layer_count, double wavelength, double temperature, const int32_t* material, \
                          const double* thickness, int32_t polarization, const double* n_coefficients,         \
                          const double* k_coefficients, const double* donor_concentration,                     \
                          const double* acceptor_concentration, const double* free_electron_concentration,     \
                          const double* free_hole_concentration) {                                             \
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,          \
                            free_hole_concentration};                                                          \
    return guarded_hemispherical(treatment, quantity,                                                          \
                                 {layer_count, material, thickness, n_coefficients, k_coefficients, &doping},  \
                                 {wavelength, temperature, 0.0, polarization});                                \
  }

KELVARA_HEMI_FUNCTION(kelvara_hemi_coh, Treatment::coherent, Quantity::absorptance)
KELVARA_HEMI_FUNCTION(kelvara_hemi_coh_opaque, Treatment::coherent, Quantity::one_minus_reflectance)
KELVARA_HEMI_FUNCTION(kelvara_hemi_incoh, Treatment::incoherent, Quantity::absorptance)
KELVARA_HEMI_FUNCTION(kelvara_hemi_incoh_opaque, Treatment::incoherent, Quantity::one_minus_reflectance)
#undef KELVARA_HEMI_FUNCTION

KELVARA_API void kelvara_hemi_pair(int32_t treatment, int32_t layer_count, double wavelength, double temperature,
                                   const int32_t* material, const double* thickness, int32_t polarization,
                                   const double* n_coefficients, const double* k_coefficients,
                                   const double* donor_concentration, const double* acceptor_concentration,
                                   const double* free_electron_concentration, const double* free_hole_concentration,
                                   double* out) {
  out[0] = out[1] = kNaN;
  if (treatment != KELVARA_COHERENT && treatment != KELVARA_INCOHERENT) return;
  const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                          free_hole_concentration};
  try {
    kelvara::hemispherical_both(treatment == KELVARA_COHERENT ? Treatment::coherent : Treatment::incoherent,
                                {layer_count, material, thickness, n_coefficients, k_coefficients, &doping},
                                {wavelength, temperature, 0.0, polarization}, out);
  } catch (...) {
    out[0] = out[1] = kNaN;
  }
}

KELVARA_API void kelvara_stack_hemi_pair(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                         double wavelength, int32_t polarization, int32_t treatment, double* out) {
  out[0] = out[1] = kNaN;
  try {
    kelvara::LayerIndex layers[kelvara::kMaxLayers];
    if (!take_indices(layer_count, n, k, thickness, treatment, layers)) return;
    kelvara::hemispherical_sums(treatment == KELVARA_COHERENT ? Treatment::coherent : Treatment::incoherent,
                                layer_count, wavelength, layers, thickness, polarization, out);
  } catch (...) {
    out[0] = out[1] = kNaN;
  }
}

KELVARA_API void kelvara_stack_rta(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                   double wavelength, double angle, int32_t polarization, int32_t treatment,
                                   double* result) {
  try {
    kelvara::LayerIndex layers[kelvara::kMaxLayers];
    if (!take_indices(layer_count, n, k, thickness, treatment, layers)) {
      write_nan(result);
    } else if (treatment == KELVARA_COHERENT) {
      kelvara::coherent_stack_rt(layer_count, wavelength, angle, layers, thickness, polarization, result);
    } else {
      kelvara::incoherent_stack_rt(layer_count, wavelength, angle, layers, thickness, polarization, result);
    }
  } catch (...) {
    write_nan(result);
  }
}

KELVARA_API double kelvara_stack_hemi(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                      double wavelength, int32_t polarization, int32_t treatment, int32_t quantity) {
  try {
    kelvara::LayerIndex layers[kelvara::kMaxLayers];
    if (quantity != KELVARA_ABSORPTANCE && quantity != KELVARA_ONE_MINUS_REFLECTANCE) return kNaN;
    if (!take_indices(layer_count, n, k, thickness, treatment, layers)) return kNaN;
    return kelvara::hemispherical_sum(
        treatment == KELVARA_COHERENT ? Treatment::coherent : Treatment::incoherent,
        quantity == KELVARA_ABSORPTANCE ? Quantity::absorptance : Quantity::one_minus_reflectance, layer_count,
        wavelength, layers, thickness, polarization);
  } catch (...) {
    return kNaN;
  }
}

// `index` holds `count` pairs (re, im).
KELVARA_API void kelvara_film_stack_rt(int32_t count, const double* thickness, const double* index, double wavelength,
                                       double angle, double* out, int32_t polarization) {
  try {
    if (count < 1 || count > kelvara::kMaxLayers) {
      write_nan(out);
      return;
    }
    kelvara::Complex media[kelvara::kMaxLayers];
    for (int32_t j = 0; j < count; ++j) media[j] = kelvara::Complex(index[2 * j], index[2 * j + 1]);
    kelvara::film_stack_rt(count, thickness, media, wavelength, angle, out, polarization);
  } catch (...) {
    write_nan(out);
  }
}

// ---- The contract -----------------------------------------------------------

KELVARA_API int32_t kelvara_thickest_layer(int32_t layer_count, const double* thickness) {
  if (layer_count < 1 || layer_count > kelvara::kMaxLayers) return -1;
  return kelvara::thickest_layer(thickness, layer_count);
}

KELVARA_API int32_t kelvara_incoherent_form_fits(int32_t layer_count, const double* thickness) {
  return kelvara::incoherent_form_fits(layer_count, thickness) ? 1 : 0;
}

KELVARA_API int32_t kelvara_stack_in_contract(int32_t layer_count, const int32_t* material, const double* thickness,
                                              int32_t treatment, int32_t doped) {
  if (treatment == KELVARA_COHERENT) return kelvara::stack_in_contract(layer_count, material, doped != 0) ? 1 : 0;
  if (treatment == KELVARA_INCOHERENT) {
    return kelvara::incoherent_stack_in_contract(layer_count, material, thickness, doped != 0) ? 1 : 0;
  }
  return 0;
}

KELVARA_API void kelvara_layer_index(int32_t code, double wavelength, double temperature, const double* n_coefficients,
                                     const double* k_coefficients, const double* doping, double* n_and_k) {
  try {
    if (code == KELVARA_USER_DISPERSION && (n_coefficients == nullptr || k_coefficients == nullptr)) {
      n_and_k[0] = kNaN;
      n_and_k[1] = kNaN;
      return;
    }
    // Layer 1 reads row 0: the caller's coefficients and doping values.
    const kelvara::LayerIndex layer =
        doping == nullptr ? kelvara::layer_index(1, code, wavelength, temperature, n_coefficients, k_coefficients)
                          : kelvara::layer_index(1, code, wavelength, temperature, n_coefficients, k_coefficients,
                                                 &doping[0], &doping[1], &doping[2], &doping[3]);
    n_and_k[0] = layer.n;
    n_and_k[1] = layer.k;
  } catch (...) {
    n_and_k[0] = kNaN;
    n_and_k[1] = kNaN;
  }
}

}  // extern "C"
