#include "stack/stack_calls.h"

#include <cstdint>

#include "kelvara/kelvara.h"

namespace kelvara::frontend::detail {

namespace {

// One hemispherical sum (KELVARA_ABSORPTANCE or KELVARA_ONE_MINUS_REFLECTANCE)
// of the DLL's thick-substrate computation through the index-level entry, on
// indices already resolved.
double index_hemispherical(const LayerArrays& a, const double* n, const double* k, const Point& p,
                           std::int32_t selector, std::int32_t quantity) {
  return kelvara_stack_hemi(a.layer_count, n, k, a.thickness.data(), p.wavelength_um, selector, KELVARA_INCOHERENT,
                            quantity);
}

}  // namespace

std::vector<std::pair<std::size_t, const OpticalData*>> data_layers(const Stack& stack) {
  std::vector<std::pair<std::size_t, const OpticalData*>> found;
  for (std::size_t i = 0; i < stack.layers.size(); ++i)
    if (stack.layers[i].material == Material::data) found.emplace_back(i, stack.layers[i].data.get());
  return found;
}

void set_data_index(LayerArrays& arrays, std::size_t layer, const Nk& nk) {
  if (layer == 0) {
    arrays.incidence_n_coefficients[2] = nk.n;
    arrays.incidence_k_coefficients[2] = nk.k;
    return;
  }
  const std::size_t row = layer - 1;
  arrays.n_coefficients[3 * row + 2] = nk.n;
  arrays.k_coefficients[3 * row + 2] = nk.k;
}

bool wavelength_only(const LayerArrays& a, std::int32_t layer) {
  switch (a.material[static_cast<std::size_t>(layer)]) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS:
    case KELVARA_DOPED_SILICON:
      return false;
    case KELVARA_USER_DISPERSION:
      // A data layer's rows hold its n and k at each point.
      return !a.by_index;
    default:
      return true;  // silica, nitride, vacuum
  }
}

void layer_indices(const LayerArrays& a, double wavelength, double temperature, double* n, double* k,
                   const double* same_wavelength_n, const double* same_wavelength_k) {
  if (same_wavelength_n == nullptr) {
    layer_indices(a, wavelength, temperature, n, k);
    return;
  }
  double nk[2];
  for (std::int32_t i = 0; i < a.layer_count; ++i) {
    if (wavelength_only(a, i)) {
      n[i] = same_wavelength_n[i];
      k[i] = same_wavelength_k[i];
      continue;
    }
    const auto row = static_cast<std::size_t>(i - 1);
    if (i == 0) {
      kelvara_layer_index(a.material[0], wavelength, temperature, a.incidence_n_coefficients.data(),
                          a.incidence_k_coefficients.data(), nullptr, nk);
    } else {
      const double doping[4] = {a.donor_concentration[row], a.acceptor_concentration[row],
                                a.free_electron_concentration[row], a.free_hole_concentration[row]};
      kelvara_layer_index(a.material[i], wavelength, temperature, &a.n_coefficients[3 * row],
                          &a.k_coefficients[3 * row], a.doped ? doping : nullptr, nk);
    }
    n[i] = nk[0];
    k[i] = nk[1];
  }
}

void layer_indices(const LayerArrays& a, double wavelength, double temperature, double* n, double* k) {
  double nk[2];
  // The incidence medium: its own rows, and the undoped form (doped silicon
  // never stands there).
  kelvara_layer_index(a.material[0], wavelength, temperature, a.incidence_n_coefficients.data(),
                      a.incidence_k_coefficients.data(), nullptr, nk);
  n[0] = nk[0];
  k[0] = nk[1];
  for (std::int32_t i = 1; i < a.layer_count; ++i) {
    const auto row = static_cast<std::size_t>(i - 1);
    const double doping[4] = {a.donor_concentration[row], a.acceptor_concentration[row],
                              a.free_electron_concentration[row], a.free_hole_concentration[row]};
    kelvara_layer_index(a.material[i], wavelength, temperature, &a.n_coefficients[3 * row], &a.k_coefficients[3 * row],
                        a.doped ? doping : nullptr, nk);
    n[i] = nk[0];
    k[i] = nk[1];
  }
}

namespace {

// Every layer's complex index (n + ik) at one point, for the index-level entries.
struct ResolvedIndices {
  double n[kMaxLayers];
  double k[kMaxLayers];
};

ResolvedIndices resolved_indices(const LayerArrays& a, const Point& p) {
  ResolvedIndices indices;
  layer_indices(a, p.wavelength_um, p.temperature_k, indices.n, indices.k);
  return indices;
}

// The general solver's hemispherical values at one point; either output may be null.
void general_hemispherical(const LayerArrays& a, const Point& p, const Treatment& treatment, Polarization polarization,
                           double* absorptance, double* one_minus_r) {
  const ResolvedIndices indices = resolved_indices(a, p);
  general_hemi(a, treatment, 1, indices.n, indices.k, &p.wavelength_um, polarization, absorptance, one_minus_r);
}

}  // namespace

void general_hemi(const LayerArrays& a, const Treatment& treatment, std::size_t count, const double* n, const double* k,
                  const double* wavelength, Polarization polarization, double* absorptance, double* one_minus_r) {
  std::int32_t codes[kMaxLayers];
  coherence_codes(treatment, a.layer_count, codes);
  kelvara_general_hemi(a.layer_count, codes, a.thickness.data(), static_cast<std::int64_t>(count), n, k, wavelength,
                       static_cast<std::int32_t>(polarization), treatment.angle_tolerance, absorptance, one_minus_r);
}

void coherence_codes(const Treatment& treatment, std::int32_t layer_count, std::int32_t* codes) {
  for (std::int32_t i = 0; i < layer_count; ++i)
    codes[i] = treatment.thick(static_cast<std::size_t>(i)) ? KELVARA_LAYER_INCOHERENT : KELVARA_LAYER_COHERENT;
}

void general_rta(const LayerArrays& a, const Treatment& treatment, std::size_t count, const double* n, const double* k,
                 const double* wavelength, const double* angle, Polarization polarization, double* R, double* T,
                 double* A) {
  std::int32_t codes[kMaxLayers];
  coherence_codes(treatment, a.layer_count, codes);
  kelvara_general_rta(a.layer_count, codes, a.thickness.data(), static_cast<std::int64_t>(count), n, k, wavelength,
                      angle, static_cast<std::int32_t>(polarization), R, T, A);
}

Rta stack_rta(const LayerArrays& a, const Point& p, const Treatment& treatment, Polarization polarization) {
  const auto selector = static_cast<std::int32_t>(polarization);
  if (treatment.solver == Solver::general) {
    const ResolvedIndices indices = resolved_indices(a, p);
    Rta r{};
    general_rta(a, treatment, 1, indices.n, indices.k, &p.wavelength_um, &p.angle_deg, polarization, &r.R, &r.T, &r.A);
    return r;
  }
  // The DLL's thick-substrate computation, exactly as its exports compute it.
  double result[3];
  if (a.by_index) {
    const ResolvedIndices indices = resolved_indices(a, p);
    kelvara_stack_rta(a.layer_count, indices.n, indices.k, a.thickness.data(), p.wavelength_um, p.angle_deg, selector,
                      KELVARA_INCOHERENT, result);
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

Hemispherical stack_hemispherical(const LayerArrays& a, const Point& p, const Treatment& treatment,
                                  Polarization polarization) {
  const auto selector = static_cast<std::int32_t>(polarization);
  if (treatment.solver == Solver::general) {
    Hemispherical h{};
    general_hemispherical(a, p, treatment, polarization, &h.absorptance, &h.one_minus_r);
    return h;
  }
  // The DLL's thick-substrate computation: both sums from one pass over the
  // angles, with the bits of the two separate sums.
  double sums[2];
  if (a.by_index) {
    const ResolvedIndices indices = resolved_indices(a, p);
    kelvara_stack_hemi_pair(a.layer_count, indices.n, indices.k, a.thickness.data(), p.wavelength_um, selector,
                            KELVARA_INCOHERENT, sums);
  } else {
    kelvara_hemi_pair(KELVARA_INCOHERENT, a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(),
                      a.thickness.data(), selector, a.n_coefficients.data(), a.k_coefficients.data(),
                      a.donor_concentration.data(), a.acceptor_concentration.data(),
                      a.free_electron_concentration.data(), a.free_hole_concentration.data(), sums);
  }
  return Hemispherical{sums[0], sums[1]};
}

double stack_hemispherical_absorptance(const LayerArrays& a, const Point& p, const Treatment& treatment,
                                       Polarization polarization) {
  const auto selector = static_cast<std::int32_t>(polarization);
  if (treatment.solver == Solver::general) {
    double absorptance = 0.0;
    general_hemispherical(a, p, treatment, polarization, &absorptance, nullptr);
    return absorptance;
  }
  if (a.by_index) {
    const ResolvedIndices indices = resolved_indices(a, p);
    return index_hemispherical(a, indices.n, indices.k, p, selector, KELVARA_ABSORPTANCE);
  }
  return kelvara_hemi_incoh(a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(), a.thickness.data(),
                            selector, a.n_coefficients.data(), a.k_coefficients.data(), a.donor_concentration.data(),
                            a.acceptor_concentration.data(), a.free_electron_concentration.data(),
                            a.free_hole_concentration.data());
}

}  // namespace kelvara::frontend::detail
