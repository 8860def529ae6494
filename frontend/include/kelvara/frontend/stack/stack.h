// Stack descriptions: what a person writes (a JSON document, a JSON file or a
// one-line form) turned into a checked list of layers.
//
// Units: thicknesses in micrometres, dopant and free-carrier concentrations in
// cm^-3, ionisation energies in eV. Layers run front to back: layer 0 is the
// semi-infinite incidence medium, the last layer the semi-infinite exit medium.
//
// JSON form:
//   {"name": "optional", "layers": [
//     {"material": "vacuum"},
//     {"material": "silica", "thickness": 0.1},
//     {"material": "dispersion", "n": [c0, c1, c2], "k": 0.001, "thickness": 0.2},
//     {"n": 1.45, "thickness": 0.05},
//     {"material": "doped-silicon", "donors": 1e19, "acceptors": 0, "thickness": 725},
//     {"material": "vacuum"}]}
//   Materials: vacuum, silicon, silica, nitride, dispersion, doped-silicon,
//     their aliases (Si, SiO2, oxide, Si3N4, air), any name of the materials
//     library ("tungsten", "W/Ordal", "Si/Franta") or a material file (a
//     database page .yml, a text table, a series description); see
//     material_library.h. Data materials take no further fields.
//   dispersion: "n" and "k" each a number (constant) or [c0, c1, c2] giving
//     (x*c0 + c1)*x + c2 at x = wavelength in µm; "k" defaults to 0. A layer
//     with "n" and no "material" is a dispersion layer.
//   doped-silicon: "donors", "acceptors" (default 0), "donor_energy",
//     "acceptor_energy" (default 0.045 eV), and optionally "electrons" and
//     "holes" (both or neither): free carriers used at every temperature;
//     without them they are computed with kelvara_carrier_concentration at each
//     temperature.
//   Every layer may carry a "label" (text). Unknown fields are errors.
//   An inner layer may carry "coherence": "coherent" (wave amplitudes: thin-film
//     interference) or "incoherent" (powers: a thick layer whose fringes no
//     instrument resolves); without it the stack's treatment decides (see
//     resolve_treatment in arrays.h). The two semi-infinite ends take none.
//
// One-line form: layers separated by '|', each "MATERIAL [THICKNESS] [key=value ...]"
// with the JSON field names as keys, e.g.
//   "vacuum | silica 0.1 | silicon 725 | vacuum"
//   "vacuum | dispersion 0.1 n=1.45 k=0 | doped-silicon 725 donors=1e19 | vacuum"
//   "vacuum | dispersion 0.2 n=0,0.01,1.9 | silicon"
//   "vacuum | silica 3000 incoherent | vacuum"   (or coherence=incoherent)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/kelvara.h"

namespace kelvara::frontend {

// Capacity of the library's stack computations (layers, ends included).
inline constexpr int kMaxLayers = KELVARA_MAX_LAYERS;
// Capacity on either side of an incoherent substrate (films and the end medium).
inline constexpr int kMaxLayersPerSide = KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE;

// Material of a layer; the value is the library's material code.
enum class Material : std::int32_t {
  vacuum = KELVARA_VACUUM,
  silicon = KELVARA_SILICON,
  silica = KELVARA_FUSED_SILICA,
  nitride = KELVARA_SILICON_NITRIDE,
  dispersion = KELVARA_USER_DISPERSION,
  doped_silicon = KELVARA_DOPED_SILICON,
  // Optical constants from data (a library page, a file, a temperature series
  // or a table): n and k at each wavelength and temperature, given to the
  // library's index-level entries (any layer, the incidence medium included).
  data = 100,
};

// "vacuum", "silicon", "silica", "nitride", "dispersion", "doped-silicon".
const char* material_name(Material material);
// The inverse of material_name; nullopt for an unknown name.
std::optional<Material> material_from_name(std::string_view name);

// Quadratic user dispersion: n and k each (x*c0 + c1)*x + c2, x in µm.
struct Dispersion {
  std::array<double, 3> n{0.0, 0.0, 1.0};
  std::array<double, 3> k{0.0, 0.0, 0.0};
};

// Dopants of a doped-silicon layer.
struct Doping {
  double donors_cm3 = 0.0;
  double acceptors_cm3 = 0.0;
  double donor_energy_ev = 0.045;
  double acceptor_energy_ev = 0.045;
  // Free carriers (cm^-3). Given: used at every temperature. Absent: computed
  // with kelvara_carrier_concentration at each temperature.
  std::optional<double> free_electrons_cm3;
  std::optional<double> free_holes_cm3;
};

// How a layer asks to be computed; automatic leaves it to the stack's treatment.
enum class LayerCoherence : std::int32_t { automatic, coherent, incoherent };
// "auto", "coherent", "incoherent".
const char* coherence_name(LayerCoherence coherence);

struct Layer {
  Material material = Material::vacuum;
  double thickness_um = 0.0;                             // 0 for the semi-infinite ends unless given
  Dispersion dispersion;                                 // read for Material::dispersion only
  Doping doping;                                         // read for Material::doped_silicon only
  OpticalDataPtr data;                                   // read for Material::data only
  std::string data_name;                                 // the name or path it was given as (Material::data)
  std::string label;                                     // optional free text from the description
  LayerCoherence coherence = LayerCoherence::automatic;  // inner layers only
};

struct Stack {
  std::string name;    // optional "name" of the JSON document
  std::string source;  // where it came from, for messages ("stack.json", "--stack")
  std::vector<Layer> layers;

  bool has_doped_layer() const;
};

// Parsers. Each returns a stack that passed check_stack, or throws InputError
// naming source, layer index and field. Inner layers must give a thickness;
// the two ends may omit it (0).
Stack parse_stack_json(std::string_view json_text, std::string_view source = "<json>");
Stack parse_stack_file(const std::string& path);  // unreadable file: InputError
// A JSON stack read from a stream (standard input), named `source`.
Stack parse_stack_stream(std::istream& in, std::string_view source);
// Largest stack file read: far beyond any stack of kMaxLayers layers, even
// with long comments, yet refusing an endless source such as /dev/zero.
inline constexpr std::size_t kMaxStackFileBytes = std::size_t{16} << 20;
Stack parse_stack_line(std::string_view line, std::string_view source = "--stack");

// One layer of the one-line form without the thickness ("silicon",
// "doped-silicon donors=1e19", "dispersion n=1.45 k=0.01"): a material for
// optical-constant queries. Throws InputError.
Layer parse_material(std::string_view text, std::string_view source = "MATERIAL");

// Structural checks that every stack computation needs: 2..50 layers, finite
// non-negative thicknesses, a coherence only on inner layers, doped-silicon only on layers >= 1 (its carriers
// are solved for rows of layers 1 and up), finite
// coefficients, non-negative dopant and carrier concentrations. Throws
// InputError. Call it on stacks built by hand.
void check_stack(const Stack& stack);

// Description of one layer for messages and output: "silicon 725",
// "doped-silicon 725 donors=1e+19 acceptors=0".
std::string describe_layer(const Layer& layer, bool with_thickness = true);
// The one-line form of a whole stack; parse_stack_line reads it back.
std::string to_line(const Stack& stack);
// The JSON form of a whole stack (compact); parse_stack_json reads it back.
std::string to_json(const Stack& stack);

}  // namespace kelvara::frontend
