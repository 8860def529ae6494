// A stack description at one temperature as the C API's plain arrays, and the
// choice of treatment.
#include "kelvara/frontend/stack/arrays.h"

#include <cmath>

#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"
#include "text/numbers.h"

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

std::vector<int> Treatment::thick_indices() const {
  std::vector<int> layers;
  for (int i = 0; i < 64; ++i)
    if (thick(static_cast<std::size_t>(i))) layers.push_back(i);
  return layers;
}

namespace {

constexpr TreatmentChoice kChoices[] = {TreatmentChoice::automatic, TreatmentChoice::coherent,
                                        TreatmentChoice::incoherent, TreatmentChoice::dll_substrate};

// "layer 2" or "layers 1, 3".
std::string layer_list(const std::vector<int>& layers) {
  std::string text = layers.size() == 1 ? "layer " : "layers ";
  for (std::size_t i = 0; i < layers.size(); ++i) text += (i ? ", " : "") + std::to_string(layers[i]);
  return text;
}

}  // namespace

const char* treatment_choice_name(TreatmentChoice choice) {
  switch (choice) {
    case TreatmentChoice::automatic:
      return "auto";
    case TreatmentChoice::coherent:
      return "coherent";
    case TreatmentChoice::incoherent:
      return "incoherent";
    case TreatmentChoice::dll_substrate:
      return "dll-substrate";
  }
  return "auto";
}

std::optional<TreatmentChoice> treatment_choice_from_name(std::string_view name) {
  for (TreatmentChoice choice : kChoices)
    if (name == treatment_choice_name(choice)) return choice;
  return std::nullopt;
}

std::string treatment_choice_names() {
  std::string text;
  const std::size_t count = sizeof kChoices / sizeof kChoices[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += std::string("\"") + treatment_choice_name(kChoices[i]) + "\"";
  }
  return text;
}

std::string angle_tolerance_problem(double tolerance) {
  if (std::isnan(tolerance)) return "must be a number (got " + format_number(tolerance) + ")";
  if (tolerance < kMinAngleTolerance)
    return "must be at least " + format_number(kMinAngleTolerance) +
           ", the floor the angular quadrature can reach (got " + format_number(tolerance) + ")";
  if (tolerance > kDefaultAngleTolerance)
    return "must be at most the default " + format_number(kDefaultAngleTolerance) +
           ": the option tightens the angular integration, it does not loosen it (got " + format_number(tolerance) +
           ")";
  return {};
}

Treatment with_angle_tolerance(Treatment treatment, double tolerance) {
  const std::string problem = angle_tolerance_problem(tolerance);
  if (!problem.empty()) throw InputError("angle_tolerance", problem);
  treatment.angle_tolerance = tolerance;
  return treatment;
}

std::string treatment_name(const Treatment& treatment) {
  if (treatment.solver == Solver::dll_substrate) return "dll-substrate " + layer_list(treatment.thick_indices());
  if (treatment.all_coherent()) return "coherent";
  return "incoherent " + layer_list(treatment.thick_indices());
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
    return "the DLL's thick-substrate computation needs a substrate between the incidence and exit media (at least 3 "
           "layers)";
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
    return "the DLL's thick-substrate computation takes the thickest layer as the substrate, and the thickest is " +
           where(s) + ", the " + (s == 0 ? "incidence" : "exit") +
           " medium; the substrate must lie between the two semi-infinite media (add an exit medium such as "
           "vacuum after it, or give the end media no thickness)";
  if (s > kMaxLayersPerSide)
    return std::to_string(s) + " layers lie in front of the substrate " + where(s) +
           "; the DLL's thick-substrate computation takes at most " + std::to_string(kMaxLayersPerSide) +
           " there, incidence medium included";
  if (count - 1 - s > kMaxLayersPerSide)
    return std::to_string(count - 1 - s) + " layers lie behind the substrate " + where(s) +
           "; the DLL's thick-substrate computation takes at most " + std::to_string(kMaxLayersPerSide) +
           " there, exit medium included";
  return {};
}

namespace {

// The thickest inner layer (the first of largest thickness) whose coherence the
// description leaves open, or -1 when there is none.
int thickest_open_layer(const Stack& stack) {
  int thick = -1;
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i) {
    if (stack.layers[i].coherence != LayerCoherence::automatic) continue;
    if (thick < 0 || stack.layers[static_cast<std::size_t>(thick)].thickness_um < stack.layers[i].thickness_um)
      thick = static_cast<int>(i);
  }
  return thick;
}

std::uint64_t bit(std::size_t layer) { return std::uint64_t{1} << layer; }

// Inner layers the description marks incoherent.
std::uint64_t given_incoherent(const Stack& stack) {
  std::uint64_t layers = 0;
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i)
    if (stack.layers[i].coherence == LayerCoherence::incoherent) layers |= bit(i);
  return layers;
}

// Inner layers left open that reach the coherence limit.
std::uint64_t thick_open_layers(const Stack& stack) {
  std::uint64_t layers = 0;
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i) {
    const Layer& layer = stack.layers[i];
    if (layer.coherence == LayerCoherence::automatic && layer.thickness_um >= kIncoherentThicknessUm) layers |= bit(i);
  }
  return layers;
}

std::string layer_name(const Layer& layer) {
  return layer.material == Material::data ? layer.data_name : material_name(layer.material);
}

// "layer 2 (silicon, 725 µm)", as incoherent_problem names layers.
std::string named_layer(const Stack& stack, int i) {
  const Layer& layer = stack.layers[static_cast<std::size_t>(i)];
  return "layer " + std::to_string(i) + " (" + layer_name(layer) + ", " + format_number(layer.thickness_um) + " µm)";
}

// The DLL's computation has one incoherent layer, the first thickest: a layer
// the description marks otherwise cannot be honoured there.
Treatment dll_substrate(const Stack& stack) {
  const std::string problem = incoherent_problem(stack);
  if (!problem.empty()) throw InputError(stack.source, "cannot use the dll-substrate treatment: " + problem);
  const int s = substrate_index(stack);
  for (int i = 1; i + 1 < static_cast<int>(stack.layers.size()); ++i) {
    const LayerCoherence c = stack.layers[static_cast<std::size_t>(i)].coherence;
    if (i != s && c == LayerCoherence::incoherent)
      throw InputError(stack.source, named_layer(stack, i) +
                                         " is given incoherent, but the dll-substrate treatment takes only the "
                                         "thickest layer, " +
                                         named_layer(stack, s) +
                                         ", incoherently; leave out its coherence or choose another treatment");
    if (i == s && c == LayerCoherence::coherent)
      throw InputError(stack.source, named_layer(stack, i) +
                                         " is given coherent, but the dll-substrate treatment takes it, the "
                                         "thickest layer, incoherently; leave out its coherence or choose another "
                                         "treatment");
  }
  return Treatment{Solver::dll_substrate, bit(static_cast<std::size_t>(s))};
}

}  // namespace

Treatment resolve_treatment(const Stack& stack, TreatmentChoice choice) {
  switch (choice) {
    case TreatmentChoice::dll_substrate:
      return dll_substrate(stack);
    case TreatmentChoice::coherent:
      return Treatment{Solver::general, given_incoherent(stack)};
    case TreatmentChoice::automatic:
      return Treatment{Solver::general, given_incoherent(stack) | thick_open_layers(stack)};
    case TreatmentChoice::incoherent: {
      std::uint64_t thick = given_incoherent(stack) | thick_open_layers(stack);
      if (thick == 0) {
        const int thickest = thickest_open_layer(stack);
        if (thickest < 0)
          throw InputError(stack.source,
                           "cannot use the incoherent treatment: no layer between the incidence and exit media "
                           "is left to treat incoherently");
        thick = bit(static_cast<std::size_t>(thickest));
      }
      return Treatment{Solver::general, thick};
    }
  }
  return Treatment{};
}

std::string treatment_reason(const Stack& stack, TreatmentChoice choice, const Treatment& treatment) {
  const std::string name = treatment_name(treatment);
  const std::string limit = format_number(kIncoherentThicknessUm) + " µm";
  std::vector<std::string> reasons;
  if (choice == TreatmentChoice::automatic || choice == TreatmentChoice::incoherent) {
    std::string thick;
    int count = 0;
    for (int i : treatment.thick_indices()) {
      const Layer& layer = stack.layers[static_cast<std::size_t>(i)];
      if (layer.coherence != LayerCoherence::automatic) continue;
      thick += (count++ ? ", " : "") + std::string("layer ") + std::to_string(i) + ", " + layer_name(layer) + " " +
               format_number(layer.thickness_um) + " µm";
    }
    if (choice == TreatmentChoice::incoherent && count == 1 && thick_open_layers(stack) == 0)
      reasons.push_back("incoherent chosen: the thickest layer, " + thick);
    else if (count > 0)
      reasons.push_back(std::string(choice == TreatmentChoice::automatic ? "automatic" : "incoherent chosen") + ": " +
                        thick + (count == 1 ? " is" : " are") + " at least " + limit + " thick");
    else if (choice == TreatmentChoice::automatic)
      reasons.push_back("automatic: no inner layer left open is " + limit + " thick or more");
  } else {
    reasons.push_back(std::string(treatment_choice_name(choice)) + " chosen");
  }
  std::string given;
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i) {
    const LayerCoherence c = stack.layers[i].coherence;
    if (c == LayerCoherence::automatic) continue;
    given += (given.empty() ? "" : ", ") + std::string("layer ") + std::to_string(i) + " given " + coherence_name(c);
  }
  if (!given.empty()) reasons.push_back(given);
  std::string text = name + " (";
  for (std::size_t i = 0; i < reasons.size(); ++i) text += (i ? "; " : "") + reasons[i];
  return text + ")";
}

}  // namespace kelvara::frontend
