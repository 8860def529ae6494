// Assembly of per-layer complex refractive indices from material codes.
#include "stack/layer_stack.h"

#include "materials/doped_silicon.h"
#include "materials/silicon.h"
#include "materials/tabulated.h"

namespace kelvara {

namespace {

// Free-carrier concentrations arrive in cm^-3; the doped-silicon model takes m^-3.
constexpr double kPerCubicCentimetreToPerCubicMetre = 1000000.0;

// Doped silicon of doping row `row` on its background.
LayerIndex doped_layer(const DopedSiliconBackground& background, const DopingRows& doping, int32_t row) {
  LayerIndex layer;
  layer.index = doped_silicon_index(background, doping.donor_concentration[row], doping.acceptor_concentration[row],
                                    doping.free_electron_concentration[row] * kPerCubicCentimetreToPerCubicMetre,
                                    doping.free_hole_concentration[row] * kPerCubicCentimetreToPerCubicMetre);
  layer.n = layer.index.re;
  layer.k = layer.index.im;
  return layer;
}

// Both forms in one place; `doping` == nullptr is the undoped form, in which
// code 6 falls through to vacuum. Codes are tested in the order 1, 4, 6, 2, 3,
// 5; n is evaluated before k.
LayerIndex layer_index_of_form(int32_t i, int32_t code, double wavelength, double temperature,
                               const double* n_coefficients, const double* k_coefficients, const DopingRows* doping) {
  using namespace material_code;
  if (code == kSilicon || code == kSiliconAlias) {
    double n;
    double k;
    silicon_n_k(temperature, wavelength, &n, &k);
    return index_from_parts(n, k);
  }
  if (code == kDopedSilicon && doping != nullptr) {
    return doped_layer(doped_silicon_background(wavelength, temperature), *doping, i - 1);
  }
  if (code == kFusedSilica) {
    const double n = silica_n(wavelength);
    const double k = silica_k(wavelength);
    return index_from_parts(n, k);
  }
  if (code == kSiliconNitride) {
    const double n = nitride_n(wavelength);
    const double k = nitride_k(wavelength);
    return index_from_parts(n, k);
  }
  if (code == kUserDispersion) {
    const int32_t row = i - 1;
    const double n = user_dispersion(wavelength, n_coefficients + 3 * row);
    const double k = user_dispersion(wavelength, k_coefficients + 3 * row);
    return index_from_parts(n, k);
  }
  return index_from_parts(1.0, 0.0);  // vacuum
}

}  // namespace

LayerIndex index_from_parts(double n, double k) {
  LayerIndex layer;
  layer.index = Complex(n, k);
  layer.n = n;
  layer.k = k;
  return layer;
}

double user_dispersion(double x, const double* c) { return (x * c[0] + c[1]) * x + c[2]; }

LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature, const double* n_coefficients,
                       const double* k_coefficients) {
  return layer_index_of_form(i, code, wavelength, temperature, n_coefficients, k_coefficients, nullptr);
}

LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature, const double* n_coefficients,
                       const double* k_coefficients, const double* donor_concentration,
                       const double* acceptor_concentration, const double* free_electron_concentration,
                       const double* free_hole_concentration) {
  const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                          free_hole_concentration};
  return layer_index_of_form(i, code, wavelength, temperature, n_coefficients, k_coefficients, &doping);
}

void assemble_layer_indices(int32_t layer_count, const int32_t* material, double wavelength, double temperature,
                            const double* n_coefficients, const double* k_coefficients, const DopingRows* doping,
                            LayerIndex* layers) {
  // Silicon (codes 1 and 4), silica and nitride depend on the wavelength and
  // temperature alone: the first layer of each is evaluated, later layers of
  // the same material take its index (the same bits). Doped layers differ by
  // their doping rows only: they share one background.
  using namespace material_code;
  int32_t silicon = -1;
  int32_t silica = -1;
  int32_t nitride = -1;
  bool have_background = false;
  DopedSiliconBackground background;
  for (int32_t i = 0; i < layer_count; ++i) {
    const int32_t code = material[i];
    if (code == kDopedSilicon && doping != nullptr) {
      if (!have_background) {
        background = doped_silicon_background(wavelength, temperature);
        have_background = true;
      }
      layers[i] = doped_layer(background, *doping, i - 1);
      continue;
    }
    int32_t* first = nullptr;
    if (code == kSilicon || code == kSiliconAlias) {
      first = &silicon;
    } else if (code == kFusedSilica) {
      first = &silica;
    } else if (code == kSiliconNitride) {
      first = &nitride;
    }
    if (first != nullptr && *first >= 0) {
      layers[i] = layers[*first];
      continue;
    }
    layers[i] = layer_index_of_form(i, code, wavelength, temperature, n_coefficients, k_coefficients, doping);
    if (first != nullptr) *first = i;
  }
}

void assemble_layer_indices(const LayerStack& stack, const EvaluationPoint& at, LayerIndex* layers) {
  assemble_layer_indices(stack.count, stack.material, at.wavelength, at.temperature, stack.n_coefficients,
                         stack.k_coefficients, stack.doping, layers);
}

bool stack_in_contract(int32_t layer_count, const int32_t* material, bool doped) {
  if (layer_count < 1 || layer_count > kMaxLayers) return false;
  const int32_t incidence_code = material[0];
  if (incidence_code == material_code::kUserDispersion) return false;
  if (doped && incidence_code == material_code::kDopedSilicon) return false;
  return true;
}

}  // namespace kelvara
