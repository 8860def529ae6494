// A stack description at one temperature as the plain arrays of the C API
// (include/kelvara/kelvara.h), the choice between the coherent and the
// incoherent treatment, and the conditions the incoherent treatment needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kelvara/frontend/stack.h"

namespace kelvara::frontend {

// The arrays of one C API call. Fixed capacity, no heap: a copy per thread is
// cheap. Row r of the coefficient and doping arrays belongs to layer r+1.
struct LayerArrays {
  std::int32_t layer_count = 0;
  std::array<std::int32_t, kMaxLayers> material{};        // library material codes
  std::array<double, kMaxLayers> thickness{};              // µm
  std::array<double, 3 * kMaxLayers> n_coefficients{};     // (c0, c1, c2) per row
  std::array<double, 3 * kMaxLayers> k_coefficients{};     // (c0, c1, c2) per row
  std::array<double, kMaxLayers> donor_concentration{};    // cm^-3 per row
  std::array<double, kMaxLayers> acceptor_concentration{}; // cm^-3 per row
  std::array<double, kMaxLayers> free_electron_concentration{};  // cm^-3 per row
  std::array<double, kMaxLayers> free_hole_concentration{};      // cm^-3 per row
  double temperature_k = 0.0;  // the temperature the free carriers belong to
  bool doped = false;          // true: call the doped C API forms
};

// Free-carrier concentrations (cm^-3) of doped silicon at a temperature: the
// given values, or kelvara_carrier_concentration(donors, acceptors,
// donor_energy, acceptor_energy, T).
struct FreeCarriers {
  double electrons_cm3;
  double holes_cm3;
};
FreeCarriers free_carriers(const Doping& doping, double temperature_k);

// The arrays of a checked stack at one temperature (kelvin). Free carriers of
// doped-silicon layers are computed here, once per layer.
LayerArrays to_arrays(const Stack& stack, double temperature_k);

enum class Treatment { coherent, incoherent };
enum class TreatmentChoice { automatic, coherent, incoherent };

const char* treatment_name(Treatment treatment);  // "coherent" / "incoherent"

// The automatic choice: a stack is treated incoherently when its thickest inner
// layer is at least this many times the longest vacuum wavelength of the run.
// Such a layer's interference fringes are spaced at most lambda/(20 n) apart
// (1.5 % of the wavelength for silicon, 3.5 % for silica), finer than the
// bandwidth of thermal radiation and of the instruments that measure it, so the
// observed spectrum is the fringe average that the incoherent treatment gives.
inline constexpr double kIncoherentThicknessPerWavelength = 10.0;

// Index of the layer the incoherent treatment takes as substrate: the first
// layer of largest thickness, ends included (as the library searches).
int substrate_index(const Stack& stack);

// Empty when the incoherent treatment can compute this stack; otherwise the
// reason (substrate at an end, more than 24 layers on a side, fewer than 3
// layers).
std::string incoherent_problem(const Stack& stack);

// Resolves the user's choice for a run whose longest vacuum wavelength is
// longest_wavelength_um. Throws InputError (naming the stack's source) when the
// incoherent treatment is forced, or chosen automatically, but not possible.
Treatment resolve_treatment(const Stack& stack, TreatmentChoice choice, double longest_wavelength_um);

}  // namespace kelvara::frontend
