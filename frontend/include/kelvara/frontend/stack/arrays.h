// A stack description at one temperature as the plain arrays of the C API
// (include/kelvara/kelvara.h), the choice between the coherent and the
// incoherent treatment, and the conditions the incoherent treatment needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// The arrays of one C API call. Fixed capacity, no heap: a copy per thread is
// cheap. Row r of the coefficient and doping arrays belongs to layer r+1.
struct LayerArrays {
  std::int32_t layer_count = 0;
  std::array<std::int32_t, kMaxLayers> material{};               // library material codes
  std::array<double, kMaxLayers> thickness{};                    // µm
  std::array<double, 3 * kMaxLayers> n_coefficients{};           // (c0, c1, c2) per row
  std::array<double, 3 * kMaxLayers> k_coefficients{};           // (c0, c1, c2) per row
  std::array<double, kMaxLayers> donor_concentration{};          // cm^-3 per row
  std::array<double, kMaxLayers> acceptor_concentration{};       // cm^-3 per row
  std::array<double, kMaxLayers> free_electron_concentration{};  // cm^-3 per row
  std::array<double, kMaxLayers> free_hole_concentration{};      // cm^-3 per row
  double temperature_k = 0.0;                                    // the temperature the free carriers belong to
  bool doped = false;                                            // true: call the doped C API forms
  // Stacks holding a data material: every layer's n and k from
  // kelvara_layer_index, then kelvara_stack_rta / kelvara_stack_hemi. A data
  // layer is code 5 with rows (0, 0, n) and (0, 0, k); the incidence medium,
  // which has no row in the material-code entries, keeps its own here.
  bool by_index = false;
  std::array<double, 3> incidence_n_coefficients{};
  std::array<double, 3> incidence_k_coefficients{};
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

// Which computation evaluates a stack.
enum class Solver : std::uint8_t {
  // kelvara_general_rta / kelvara_general_hemi: any layer coherent (amplitudes)
  // or incoherent (powers), complex indices at every face and in the end media.
  general,
  // The thick-substrate computation of the DLL exports (kelvara_multi_incoh_user
  // and its relatives): the thickest layer is the one incoherent substrate, its
  // extinction enters only the single-pass attenuation and the films on its
  // faces see it as n + 0i. Kept to reproduce the DLL's numbers.
  dll_substrate,
};

// The absolute accuracy the general solver's hemispherical values are
// integrated to over the angle of incidence: the default, and the tightest
// accepted. Below about 1e-13 the rounding of the sums over the pieces (each
// piece's integral to a few machine epsilons) is as large as the tolerance, so
// the refinement would stop at its piece limit rather than at the tolerance.
// The option tightens the default only; the DLL's thick-substrate computation
// keeps its fixed 180-angle rule and does not use it.
inline constexpr double kDefaultAngleTolerance = 1e-8;
inline constexpr double kMinAngleTolerance = 1e-13;

// A resolved treatment: the solver and the layers it treats as thick
// (incoherent). Every other layer is coherent.
struct Treatment {
  Solver solver = Solver::general;
  std::uint64_t thick_layers = 0;  // bit i set: layer i is incoherent
  // Absolute accuracy of the general solver's hemispherical values, in
  // [kMinAngleTolerance, kDefaultAngleTolerance] (see with_angle_tolerance).
  double angle_tolerance = kDefaultAngleTolerance;

  static Treatment coherent() { return {}; }
  bool thick(std::size_t layer) const { return layer < 64 && ((thick_layers >> layer) & 1u) != 0; }
  bool all_coherent() const { return thick_layers == 0; }
  // Layer indices of the thick layers, ascending.
  std::vector<int> thick_indices() const;
  bool operator==(const Treatment& other) const {
    return solver == other.solver && thick_layers == other.thick_layers && angle_tolerance == other.angle_tolerance;
  }
  bool operator!=(const Treatment& other) const { return !(*this == other); }
};
static_assert(kMaxLayers <= 64, "Treatment keeps one bit per layer");

// The stack-level choice. automatic: every inner layer at least
// kIncoherentThicknessUm thick is incoherent; coherent: every layer coherent;
// incoherent: the thick layers of automatic, or the thickest inner layer when
// none reaches the limit; dll_substrate: the DLL's thick-substrate computation.
// A layer's own coherence ("coherent"/"incoherent") overrides the first three.
enum class TreatmentChoice { automatic, coherent, incoherent, dll_substrate };

// "auto", "coherent", "incoherent", "dll-substrate", and back (nullopt for
// another word).
const char* treatment_choice_name(TreatmentChoice choice);
std::optional<TreatmentChoice> treatment_choice_from_name(std::string_view name);
// The accepted names for messages: "\"auto\", \"coherent\", \"incoherent\" or \"dll-substrate\"".
std::string treatment_choice_names();

// Empty when `tolerance` is an accepted angular tolerance (a number in
// [kMinAngleTolerance, kDefaultAngleTolerance]), else what is wrong with it,
// naming the bounds: "must be at least 1e-13, the floor the angular
// quadrature can reach (got 1e-14)".
std::string angle_tolerance_problem(double tolerance);
// The treatment with its angular tolerance set; throws InputError (source
// "angle_tolerance") for a tolerance angle_tolerance_problem refuses.
Treatment with_angle_tolerance(Treatment treatment, double tolerance);

// "coherent" (no thick layer), "incoherent layer 2", "incoherent layers 1, 3",
// "dll-substrate layer 2": the solver and the layers treated as thick.
std::string treatment_name(const Treatment& treatment);

// The automatic choice looks at the stack alone: an inner layer is treated
// incoherently when it is at least this thick (µm), so that the treatment of a
// point never depends on the other points of a run.
//
// Why 100 µm: light of spectral resolution (bandwidth) dv, in wavenumbers, has
// a coherence length of about 1/dv. Interference in a layer of thickness d and
// index n needs the round trip 2 n d to stay within it; its fringes lie
// 1/(2 n d) apart. At d = 100 µm they are at most 36 cm^-1 apart for n >= 1.4
// (fused silica) and 15 cm^-1 for silicon (n = 3.42), i.e. 1.5 nm at 1 µm
// and 0.15 µm at 10 µm for silicon: finer than grating spectrophotometers
// (2-5 nm bandwidths), filter radiometers and pyrometers resolve, and the
// coherence length of thermal radiation. What such instruments see is the
// fringe average, the incoherent result. Wafers (150-775 µm) and windows
// are therefore incoherent, films and epitaxial layers (up to some 50 µm)
// coherent. Spectra taken at a finer resolution than the fringe spacing (laser
// light, Fourier-transform spectrometers at a few cm^-1 on thin substrates)
// need the coherent treatment chosen explicitly.
inline constexpr double kIncoherentThicknessUm = 100.0;

// Index of the layer the DLL's thick-substrate computation takes as substrate:
// the first layer of largest thickness, ends included (as the library searches).
int substrate_index(const Stack& stack);

// Empty when the DLL's thick-substrate computation can take this stack;
// otherwise the reason (substrate at an end, more than 24 layers on a side,
// fewer than 3 layers).
std::string incoherent_problem(const Stack& stack);

// Resolves the user's choice into the layers treated as thick (see
// TreatmentChoice). Throws InputError naming the stack's source when the DLL's
// thick-substrate computation cannot take the stack (incoherent_problem), when a
// layer's own coherence contradicts it (it has exactly one incoherent layer, the
// thickest), or when "incoherent" is chosen for a stack with no inner layer.
Treatment resolve_treatment(const Stack& stack, TreatmentChoice choice);

// Why those layers, for output headers: "coherent (chosen)", "incoherent layer 2
// (automatic: silicon 725 µm is at least 100 µm thick)", "coherent (automatic:
// no inner layer is 100 µm thick or more)", "incoherent layers 1, 2 (automatic:
// silica 100 µm, silicon 725 µm are at least 100 µm thick)", with the layers a
// description forces named as such ("layer 1, silica 3000 µm, given incoherent").
std::string treatment_reason(const Stack& stack, TreatmentChoice choice, const Treatment& treatment);

}  // namespace kelvara::frontend
