// A stack description at one temperature as the C API's plain arrays, and the
// choice of treatment.
#include "kelvara/frontend/arrays.h"

#include "kelvara/frontend/carrier_status.h"
#include "kelvara/frontend/errors.h"
#include "kelvara/kelvara.h"
#include "numbers.h"

namespace kelvara::frontend {

using detail::format_number;

FreeCarriers free_carriers(const Doping& doping, double temperature_k) {
  if (doping.free_electrons_cm3 && doping.free_holes_cm3) return {*doping.free_electrons_cm3, *doping.free_holes_cm3};
  double result[2] = {0.0, 0.0};
  note_carrier_status(kelvara_carrier_concentration_status(doping.donors_cm3, doping.acceptors_cm3,
                                                           doping.donor_energy_ev, doping.acceptor_energy_ev,
                                                           temperature_k, result));
  return {result[0], result[1]};
}

LayerArrays to_arrays(const Stack& stack, double temperature_k) {
  LayerArrays arrays;
  arrays.layer_count = static_cast<std::int32_t>(stack.layers.size());
  arrays.temperature_k = temperature_k;
  arrays.doped = stack.has_doped_layer();
  for (std::size_t i = 0; i < stack.layers.size(); ++i) {
    const Layer& layer = stack.layers[i];
    // A data material is a constant user dispersion whose n and k rows the
    // engine fills at each wavelength and temperature; the stack then goes to
    // the index-level entries (by_index).
    arrays.material[i] = layer.material == Material::data ? static_cast<std::int32_t>(Material::dispersion)
                                                          : static_cast<std::int32_t>(layer.material);
    arrays.thickness[i] = layer.thickness_um;
    if (layer.material == Material::data) arrays.by_index = true;
    if (i == 0) {
      // The material-code entries keep no row for the incidence medium: a
      // dispersion there is evaluated through the index-level entries.
      if (layer.material == Material::dispersion) {
        arrays.by_index = true;
        arrays.incidence_n_coefficients = layer.dispersion.n;
        arrays.incidence_k_coefficients = layer.dispersion.k;
      }
      continue;
    }  // the incidence medium has no row
    const std::size_t row = i - 1;
    if (layer.material == Material::dispersion) {
      for (std::size_t c = 0; c < 3; ++c) {
        arrays.n_coefficients[3 * row + c] = layer.dispersion.n[c];
        arrays.k_coefficients[3 * row + c] = layer.dispersion.k[c];
      }
    }
    if (layer.material == Material::doped_silicon) {
      const FreeCarriers carriers = free_carriers(layer.doping, temperature_k);
      arrays.donor_concentration[row] = layer.doping.donors_cm3;
      arrays.acceptor_concentration[row] = layer.doping.acceptors_cm3;
      arrays.free_electron_concentration[row] = carriers.electrons_cm3;
      arrays.free_hole_concentration[row] = carriers.holes_cm3;
    }
  }
  return arrays;
}

const char* treatment_name(Treatment treatment) {
  return treatment == Treatment::incoherent ? "incoherent" : "coherent";
}

namespace {

std::vector<double> thicknesses(const Stack& stack) {
  std::vector<double> t;
  for (const Layer& layer : stack.layers) t.push_back(layer.thickness_um);
  return t;
}

}  // namespace

int substrate_index(const Stack& stack) {
  const std::vector<double> t = thicknesses(stack);
  return kelvara_thickest_layer(static_cast<std::int32_t>(t.size()), t.data());
}

std::string incoherent_problem(const Stack& stack) {
  const int count = static_cast<int>(stack.layers.size());
  if (count < 3)
    return "the incoherent treatment needs a substrate between the incidence and exit media (at least 3 layers)";
  const std::vector<double> t = thicknesses(stack);
  if (kelvara_incoherent_form_fits(static_cast<std::int32_t>(t.size()), t.data())) return {};
  const int s = substrate_index(stack);
  if (s < 0) return "the stack has more layers than the library takes (" + std::to_string(kMaxLayers) + ")";
  const auto where = [&](int i) {
    const Layer& layer = stack.layers[static_cast<std::size_t>(i)];
    return "layer " + std::to_string(i) + " (" + material_name(layer.material) + ", " +
           format_number(layer.thickness_um) + " µm)";
  };
  if (s == 0 || s == count - 1)
    return "the incoherent treatment takes the thickest layer as the substrate, and the thickest is " + where(s) +
           ", the " + (s == 0 ? "incidence" : "exit") +
           " medium; the substrate must lie between the two semi-infinite media (add an exit medium such as "
           "vacuum after it, or give the end media no thickness)";
  if (s > kMaxLayersPerSide)
    return std::to_string(s) + " layers lie in front of the substrate " + where(s) +
           "; the incoherent treatment takes at most " + std::to_string(kMaxLayersPerSide) +
           " there, incidence medium included";
  if (count - 1 - s > kMaxLayersPerSide)
    return std::to_string(count - 1 - s) + " layers lie behind the substrate " + where(s) +
           "; the incoherent treatment takes at most " + std::to_string(kMaxLayersPerSide) +
           " there, exit medium included";
  return {};
}

namespace {

// The thickest inner layer (the first of largest thickness), or -1 when the
// stack has no inner layer.
int thickest_inner_layer(const Stack& stack) {
  int thick = -1;
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i) {
    if (thick < 0 || stack.layers[static_cast<std::size_t>(thick)].thickness_um < stack.layers[i].thickness_um)
      thick = static_cast<int>(i);
  }
  return thick;
}

}  // namespace

Treatment resolve_treatment(const Stack& stack, TreatmentChoice choice) {
  if (choice == TreatmentChoice::coherent) return Treatment::coherent;
  if (choice == TreatmentChoice::incoherent) {
    const std::string problem = incoherent_problem(stack);
    if (!problem.empty()) throw InputError(stack.source, "cannot use the incoherent treatment: " + problem);
    return Treatment::incoherent;
  }
  // Automatic: the thickest inner layer against the coherence threshold.
  const int thick = thickest_inner_layer(stack);
  if (thick < 0) return Treatment::coherent;
  const double thickness = stack.layers[static_cast<std::size_t>(thick)].thickness_um;
  if (!(thickness >= kIncoherentThicknessUm)) return Treatment::coherent;
  const std::string problem = incoherent_problem(stack);
  if (!problem.empty())
    throw InputError(stack.source, "layer " + std::to_string(thick) + " is " + format_number(thickness) +
                                       " µm thick, at least " + format_number(kIncoherentThicknessUm) +
                                       " µm, which calls for the incoherent treatment, but " + problem +
                                       "; choose the coherent treatment explicitly to compute it with interference");
  return Treatment::incoherent;
}

std::string treatment_reason(const Stack& stack, TreatmentChoice choice, Treatment treatment) {
  const std::string name = treatment_name(treatment);
  if (choice != TreatmentChoice::automatic) return name + " (chosen)";
  const std::string limit = format_number(kIncoherentThicknessUm) + " µm";
  const int thick = thickest_inner_layer(stack);
  if (treatment == Treatment::coherent || thick < 0)
    return name + " (automatic: no inner layer is " + limit + " thick or more)";
  const Layer& layer = stack.layers[static_cast<std::size_t>(thick)];
  return name + " (automatic: layer " + std::to_string(thick) + ", " + material_name(layer.material) + " " +
         format_number(layer.thickness_um) + " µm, is at least " + limit + " thick)";
}

}  // namespace kelvara::frontend
