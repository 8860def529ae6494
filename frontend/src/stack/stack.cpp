// Stack descriptions: JSON documents, JSON files and the one-line form, all
// read through one layer reader so that every form accepts the same fields
// and reports the same errors.
#include "kelvara/frontend/stack/stack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <istream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kelvara/frontend/materials/material_library.h"
#include "kelvara/frontend/text/errors.h"
#include "materials/doped_silicon_empirical.h"
#include "text/json_document.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::read_number;
using detail::trim;
using nlohmann::json;

namespace {

std::optional<LayerCoherence> coherence_from_name(std::string_view name) {
  if (name == "coherent") return LayerCoherence::coherent;
  if (name == "incoherent") return LayerCoherence::incoherent;
  if (name == "auto") return LayerCoherence::automatic;
  return std::nullopt;
}

constexpr Material kMaterials[] = {Material::vacuum,  Material::silicon,    Material::silica,
                                   Material::nitride, Material::dispersion, Material::doped_silicon};

std::string known_materials() {
  std::string text;
  for (Material m : kMaterials) {
    if (!text.empty()) text += ", ";
    text += material_name(m);
  }
  return text;
}

// Where a layer sits, for messages.
struct Place {
  std::string source;
  int index;
  std::string label;  // material name once known

  [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
    throw InputError(source, index, field, problem, label);
  }
};

// A value as quoted in a message; long lists and texts are cut (a message
// that echoes 161 numbers hides what it says), with their size.
std::string show(const json& value) {
  constexpr std::size_t kLongest = 60;
  std::string text = value.is_string() ? "\"" + value.get<std::string>() + "\""
                                       : value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= kLongest) return text;
  std::size_t cut = kLongest - 10;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  const std::string size = value.is_array() || value.is_object() ? std::to_string(value.size()) + " values"
                                                                 : std::to_string(text.size() - 2) + " bytes";
  return text.substr(0, cut) + "... (" + size + ")";
}

// A finite number, or an InputError naming the field.
double finite_number(const json& value, const Place& place, const std::string& field) {
  if (!value.is_number()) place.fail(field, "must be a number, got " + show(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) place.fail(field, "must be a finite number");
  return number;
}

double non_negative_number(const json& value, const Place& place, const std::string& field) {
  const double number = finite_number(value, place, field);
  if (number < 0.0) place.fail(field, "must not be negative (got " + format_number(number) + ")");
  return number;
}

// "n"/"k" of a dispersion layer: one number (a constant) or [c0, c1, c2].
std::array<double, 3> coefficients(const json& value, const Place& place, const std::string& field) {
  if (value.is_number()) return {0.0, 0.0, finite_number(value, place, field)};
  if (value.is_array() && value.size() == 3) {
    std::array<double, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!value[i].is_number())
        place.fail(field, "coefficient " + std::to_string(i) + " must be a number, got " + show(value[i]));
      c[i] = value[i].get<double>();
      if (!std::isfinite(c[i])) place.fail(field, "coefficient " + std::to_string(i) + " must be a finite number");
    }
    return c;
  }
  place.fail(field,
             "must be a number (a constant) or three coefficients [c0, c1, c2] giving "
             "(x*c0 + c1)*x + c2 at x = wavelength in µm, got " +
                 show(value));
}

enum class Position { incidence, inner, exit, alone };

// The material of a layer: a built-in model, a data material, doped silicon
// with the empirical free-carrier model (returns true), or n and k given
// directly. Sets place.label to the material's name for later messages.
bool read_material(const json& object, Place& place, Layer& layer) {
  bool empirical_doped = false;
  if (object.contains("material") && object["material"].is_string() &&
      is_empirical_doped_silicon(object["material"].get<std::string>())) {
    empirical_doped = true;
    layer.material = Material::data;
    layer.data_name = kEmpiricalDopedSiliconName;
  } else if (object.contains("material")) {
    const json& name = object["material"];
    if (!name.is_string()) place.fail("material", "must be a material name, got " + show(name));
    ResolvedMaterial resolved;
    try {
      resolved = resolve_material(name.get<std::string>(), place.source);
    } catch (const InputError& e) {
      // A bad material file: name the file as well as the layer.
      const bool file = !e.source().empty() && e.source() != place.source;
      place.fail("material", file ? e.source() + ": " + e.problem() : e.problem());
    }
    if (resolved.builtin) {
      layer.material = *resolved.builtin;
    } else {
      layer.material = Material::data;
      layer.data = resolved.data;
      layer.data_name = resolved.name;
    }
  } else if (object.contains("n")) {
    layer.material = Material::dispersion;  // constant or dispersive n/k given directly
  } else {
    place.fail("material", "missing (known: " + known_materials() + ", or give \"n\" and \"k\")");
  }
  place.label = layer.material == Material::data ? layer.data_name : material_name(layer.material);
  return empirical_doped;
}

// Refuses a field the layer cannot have where it stands: coherence outside
// the stack's inner layers, fields of another material.
void check_fields(const json& object, const Place& place, Position position, Material material, bool doped) {
  if (object.contains("coherence") && position != Position::inner)
    place.fail("coherence", position == Position::alone
                                ? "a material alone has no coherence (give it to a layer of a stack)"
                                : "the incidence and exit media are semi-infinite: only the layers between them are "
                                  "coherent or incoherent");
  std::vector<std::string> allowed{"material", "label"};
  if (position != Position::alone) allowed.push_back("thickness");
  if (position == Position::inner) allowed.push_back("coherence");
  if (material == Material::dispersion) allowed.insert(allowed.end(), {"n", "k"});
  if (doped)
    allowed.insert(allowed.end(), {"donors", "acceptors", "donor_energy", "acceptor_energy", "electrons", "holes"});
  for (const auto& item : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end()) continue;
    std::string list;
    for (const auto& name : allowed) list += (list.empty() ? "" : ", ") + name;
    place.fail(item.key(), std::string("unknown field for ") + material_name(material) + " (expected: " + list + ")");
  }
}

LayerCoherence read_coherence(const json& value, const Place& place) {
  const auto coherence = value.is_string() ? coherence_from_name(value.get<std::string>()) : std::nullopt;
  if (!coherence)
    place.fail("coherence",
               "must be \"coherent\" (wave amplitudes, with interference) or \"incoherent\" "
               "(powers, for a layer thicker than the light's coherence length), got " +
                   show(value));
  return *coherence;
}

// Dopant concentrations (cm^-3) and ionisation energies (eV) of doped
// silicon, and the free carriers when given instead of computed.
Doping read_doping(const json& object, const Place& place) {
  Doping d;
  if (object.contains("donors")) d.donors_cm3 = non_negative_number(object["donors"], place, "donors");
  if (object.contains("acceptors")) d.acceptors_cm3 = non_negative_number(object["acceptors"], place, "acceptors");
  if (object.contains("donor_energy"))
    d.donor_energy_ev = non_negative_number(object["donor_energy"], place, "donor_energy");
  if (object.contains("acceptor_energy"))
    d.acceptor_energy_ev = non_negative_number(object["acceptor_energy"], place, "acceptor_energy");
  const bool electrons = object.contains("electrons");
  const bool holes = object.contains("holes");
  if (electrons != holes)
    place.fail(electrons ? "holes" : "electrons",
               "missing: give the free carriers as both \"electrons\" and \"holes\" (cm^-3), or neither to "
               "compute them at each temperature");
  if (electrons) {
    d.free_electrons_cm3 = non_negative_number(object["electrons"], place, "electrons");
    d.free_holes_cm3 = non_negative_number(object["holes"], place, "holes");
  }
  return d;
}

// One layer from a JSON object: the reader behind every form.
Layer read_layer(const json& object, Place place, Position position) {
  if (!object.is_object())
    place.fail({}, "must be an object such as {\"material\": \"silica\", \"thickness\": 0.1}, got " + show(object));

  Layer layer;
  const bool empirical_doped = read_material(object, place, layer);
  const bool doped = layer.material == Material::doped_silicon || empirical_doped;
  check_fields(object, place, position, layer.material, doped);

  if (object.contains("label")) {
    if (!object["label"].is_string()) place.fail("label", "must be text, got " + show(object["label"]));
    layer.label = object["label"].get<std::string>();
  }
  if (object.contains("thickness")) {
    layer.thickness_um = non_negative_number(object["thickness"], place, "thickness");
  } else if (position == Position::inner) {
    place.fail("thickness", "missing: every layer between the incidence and exit media needs a thickness in µm");
  }
  if (object.contains("coherence")) layer.coherence = read_coherence(object["coherence"], place);
  if (layer.material == Material::dispersion) {
    if (!object.contains("n"))
      place.fail("n", "missing: a dispersion layer needs \"n\" (and optionally \"k\", default 0)");
    layer.dispersion.n = coefficients(object["n"], place, "n");
    if (object.contains("k")) layer.dispersion.k = coefficients(object["k"], place, "k");
  }
  if (doped) layer.doping = read_doping(object, place);
  if (empirical_doped) layer.data = empirical_doped_silicon_data(layer.doping);
  return layer;
}

Stack read_stack(const json& document, const std::string& source) {
  if (!document.is_object())
    throw InputError(source, "a stack is a JSON object {\"layers\": [...]}, got " + std::string(document.type_name()));
  for (const auto& item : document.items()) {
    if (item.key() != "layers" && item.key() != "name" && item.key() != "description")
      throw InputError(source, -1, item.key(), "unknown field (expected: layers, name, description)");
  }
  if (!document.contains("layers"))
    throw InputError(source, -1, "layers", "missing: a stack lists its layers front to back");
  const json& layers = document["layers"];
  if (!layers.is_array()) throw InputError(source, -1, "layers", "must be an array of layers, got " + show(layers));

  Stack stack;
  stack.source = source;
  if (document.contains("name")) {
    if (!document["name"].is_string())
      throw InputError(source, -1, "name", "must be text, got " + show(document["name"]));
    stack.name = document["name"].get<std::string>();
  }
  if (layers.empty()) throw InputError(source, "empty stack: \"layers\" holds no layer");
  if (layers.size() > static_cast<std::size_t>(kMaxLayers))
    throw InputError(source, std::to_string(layers.size()) + " layers; the library computes stacks of at most " +
                                 std::to_string(kMaxLayers) + " layers, incidence and exit media included");
  const int count = static_cast<int>(layers.size());
  for (int i = 0; i < count; ++i) {
    const Position position = count == 1       ? Position::incidence
                              : i == 0         ? Position::incidence
                              : i == count - 1 ? Position::exit
                                               : Position::inner;
    stack.layers.push_back(read_layer(layers[static_cast<std::size_t>(i)], Place{source, i, {}}, position));
  }
  check_stack(stack);
  return stack;
}

json parse_document(std::string_view text, const std::string& source) {
  return detail::read_json_document(text, source);
}

// Text given as a string (the one-line form, a material) holds no NUL byte:
// one would cut it short wherever it is passed on as C text.
void refuse_nul(std::string_view text, const std::string& source) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    throw InputError(source, "a NUL byte at byte " + std::to_string(nul + 1) + " (a stack description is text)");
}

// key=value of the one-line form as a JSON value: numbers become numbers,
// comma lists of numbers arrays, anything else stays text for the layer
// reader to reject with the field's name.
json line_value(std::string_view text, const Place& place, const std::string& key) {
  bool underflow = false;
  if (const auto number = read_number(text, &underflow)) return *number;
  if (underflow)
    place.fail(key, "the number " + detail::shortened(text) + " is too small for a double (it would be read as 0)");
  if (text.find(',') != std::string_view::npos) {
    json array = json::array();
    std::size_t start = 0;
    while (true) {
      const auto comma = text.find(',', start);
      const auto item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      const auto number = read_number(item, &underflow);
      if (underflow)
        place.fail(key, "the number " + detail::shortened(item) + " is too small for a double (it would be read as 0)");
      if (!number) return std::string(text);
      array.push_back(*number);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return array;
  }
  return std::string(text);
}

// One '|'-separated part of the one-line form as the JSON object the layer
// reader takes: "MATERIAL [THICKNESS] [key=value ...]".
json line_layer(std::string_view part, const Place& place, bool thickness_allowed) {
  json object = json::object();
  const auto words = detail::split_words(part);
  if (words.empty()) place.fail({}, "empty layer description");
  bool thickness_seen = false;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    const auto equals = word.find('=');
    if (equals == std::string_view::npos) {
      if (w == 0) {
        object["material"] = std::string(word);
      } else if (word == "coherent" || word == "incoherent") {
        if (object.contains("coherence")) place.fail("coherence", "given twice");
        object["coherence"] = std::string(word);
      } else if (!thickness_seen && thickness_allowed) {
        object["thickness"] = line_value(word, place, "thickness");
        thickness_seen = true;
      } else {
        place.fail({}, "unexpected \"" + detail::shortened(word) +
                           "\" (a layer is MATERIAL [THICKNESS] [coherent|incoherent] [key=value ...])");
      }
      continue;
    }
    const std::string key(word.substr(0, equals));
    if (key.empty()) place.fail({}, "\"" + detail::shortened(word) + "\" has no key before '='");
    if (key == "label") place.fail(key, "labels are given in JSON stack files only");
    if (object.contains(key)) place.fail(key, "given twice");
    if (key == "thickness") thickness_seen = true;
    object[key] = line_value(word.substr(equals + 1), place, key);
  }
  return object;
}

}  // namespace

const char* material_name(Material material) {
  switch (material) {
    case Material::vacuum:
      return "vacuum";
    case Material::silicon:
      return "silicon";
    case Material::silica:
      return "silica";
    case Material::nitride:
      return "nitride";
    case Material::dispersion:
      return "dispersion";
    case Material::doped_silicon:
      return "doped-silicon";
    case Material::data:
      return "data";
  }
  return "vacuum";
}

std::optional<Material> material_from_name(std::string_view name) { return builtin_material(name); }

const char* coherence_name(LayerCoherence coherence) {
  switch (coherence) {
    case LayerCoherence::coherent:
      return "coherent";
    case LayerCoherence::incoherent:
      return "incoherent";
    case LayerCoherence::automatic:
      return "auto";
  }
  return "auto";
}

bool Stack::has_doped_layer() const {
  return std::any_of(layers.begin(), layers.end(),
                     [](const Layer& layer) { return layer.material == Material::doped_silicon; });
}

Stack parse_stack_json(std::string_view json_text, std::string_view source) {
  const std::string where(source);
  return read_stack(parse_document(json_text, where), where);
}

Stack parse_stack_stream(std::istream& in, std::string_view source) {
  const std::string where(source);
  // Read in pieces up to one byte past the limit, so that an endless source
  // (/dev/zero, a pipe that never closes its end) is refused, not read until
  // memory runs out.
  std::string text;
  char buffer[65536];
  while (in && text.size() <= kMaxStackFileBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw InputError(where, "cannot read the stack file: read error");
  if (text.size() > kMaxStackFileBytes)
    throw InputError(where, "larger than " + std::to_string(kMaxStackFileBytes >> 20) +
                                " MiB: not a stack file (a stack of 50 layers takes a few kilobytes)");
  return parse_stack_json(text, where);
}

Stack parse_stack_file(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw InputError(path, "cannot read the stack file: it is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const std::string reason =
        std::filesystem::exists(path, error) ? "permission denied or unreadable" : "no such file";
    throw InputError(path, "cannot read the stack file: " + reason);
  }
  return parse_stack_stream(file, path);
}

Stack parse_stack_line(std::string_view line, std::string_view source) {
  const std::string where(source);
  refuse_nul(line, where);
  if (trim(line).empty())
    throw InputError(where, "empty stack: write layers such as \"vacuum | silica 0.1 | silicon 725 | vacuum\"");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() > static_cast<std::size_t>(kMaxLayers))
    throw InputError(where, std::to_string(parts.size()) + " layers; the library computes stacks of at most " +
                                std::to_string(kMaxLayers) + " layers, incidence and exit media included");
  json document = {{"layers", json::array()}};
  for (std::size_t i = 0; i < parts.size(); ++i)
    document["layers"].push_back(line_layer(parts[i], Place{where, static_cast<int>(i), {}}, true));
  return read_stack(document, where);
}

Layer parse_material(std::string_view text, std::string_view source) {
  const Place place{std::string(source), -1, {}};
  refuse_nul(text, place.source);
  if (trim(text).empty()) place.fail({}, "empty material (known: " + known_materials() + ")");
  return read_layer(line_layer(text, place, false), place, Position::alone);
}

void check_stack(const Stack& stack) {
  const std::string& source = stack.source;
  const int count = static_cast<int>(stack.layers.size());
  if (count == 0) throw InputError(source, "empty stack: no layers");
  if (count == 1)
    throw InputError(source, "a stack needs at least two layers: the incidence medium first and the exit medium last");
  if (count > kMaxLayers)
    throw InputError(source, std::to_string(count) + " layers; the library computes stacks of at most " +
                                 std::to_string(kMaxLayers) + " layers, incidence and exit media included");
  for (int i = 0; i < count; ++i) {
    const Layer& layer = stack.layers[static_cast<std::size_t>(i)];
    const Place place{source, i, layer.material == Material::data ? layer.data_name : material_name(layer.material)};
    if (!std::isfinite(layer.thickness_um)) place.fail("thickness", "must be a finite number");
    if (layer.thickness_um < 0.0)
      place.fail("thickness", "must not be negative (got " + format_number(layer.thickness_um) + ")");
    if (layer.material == Material::data && !layer.data) place.fail("material", "no optical data attached");
    if ((i == 0 || i == count - 1) && layer.coherence != LayerCoherence::automatic)
      place.fail("coherence",
                 "the incidence and exit media are semi-infinite: only the layers between them are coherent or "
                 "incoherent");
    if (i == 0 && layer.material == Material::doped_silicon)
      place.fail("material",
                 "doped-silicon cannot be the incidence medium: its free carriers are solved for layers 1 and up "
                 "only (give its n and k as a dispersion or a table instead)");
    if (layer.material == Material::dispersion) {
      for (double c : layer.dispersion.n)
        if (!std::isfinite(c)) place.fail("n", "coefficients must be finite numbers");
      for (double c : layer.dispersion.k)
        if (!std::isfinite(c)) place.fail("k", "coefficients must be finite numbers");
    }
    if (layer.material == Material::doped_silicon) {
      const Doping& d = layer.doping;
      const std::pair<const char*, double> values[] = {{"donors", d.donors_cm3},
                                                       {"acceptors", d.acceptors_cm3},
                                                       {"donor_energy", d.donor_energy_ev},
                                                       {"acceptor_energy", d.acceptor_energy_ev},
                                                       {"electrons", d.free_electrons_cm3.value_or(0.0)},
                                                       {"holes", d.free_holes_cm3.value_or(0.0)}};
      for (const auto& [field, value] : values) {
        if (!std::isfinite(value)) place.fail(field, "must be a finite number");
        if (value < 0.0) place.fail(field, "must not be negative (got " + format_number(value) + ")");
      }
      if (d.free_electrons_cm3.has_value() != d.free_holes_cm3.has_value())
        place.fail("electrons", "give both free-carrier concentrations, or neither");
    }
  }
}

namespace {

// +0.0 exactly (not -0.0): values the written forms may leave out, since
// reading them back gives +0.0.
bool positive_zero(double value) { return value == 0.0 && !std::signbit(value); }

// A constant (c0 = c1 = 0) is written as the single number c2.
bool constant(const std::array<double, 3>& c) { return positive_zero(c[0]) && positive_zero(c[1]); }

std::string coefficient_text(const std::array<double, 3>& c) {
  if (constant(c)) return format_number(c[2]);
  return format_number(c[0]) + "," + format_number(c[1]) + "," + format_number(c[2]);
}

json coefficient_json(const std::array<double, 3>& c) {
  if (constant(c)) return c[2];
  return json::array({c[0], c[1], c[2]});
}

}  // namespace

std::string describe_layer(const Layer& layer, bool with_thickness) {
  std::string text = layer.material == Material::data ? layer.data_name : material_name(layer.material);
  if (with_thickness) text += " " + format_number(layer.thickness_um);
  if (layer.coherence != LayerCoherence::automatic) text += std::string(" ") + coherence_name(layer.coherence);
  if (layer.material == Material::dispersion) {
    text += " n=" + coefficient_text(layer.dispersion.n);
    text += " k=" + coefficient_text(layer.dispersion.k);
  }
  if (layer.material == Material::doped_silicon || is_empirical_doped_silicon(layer.data_name)) {
    const Doping& d = layer.doping;
    text += " donors=" + format_number(d.donors_cm3) + " acceptors=" + format_number(d.acceptors_cm3);
    if (d.donor_energy_ev != Doping{}.donor_energy_ev) text += " donor_energy=" + format_number(d.donor_energy_ev);
    if (d.acceptor_energy_ev != Doping{}.acceptor_energy_ev)
      text += " acceptor_energy=" + format_number(d.acceptor_energy_ev);
    if (d.free_electrons_cm3) text += " electrons=" + format_number(*d.free_electrons_cm3);
    if (d.free_holes_cm3) text += " holes=" + format_number(*d.free_holes_cm3);
  }
  return text;
}

std::string to_line(const Stack& stack) {
  std::string text;
  const std::size_t count = stack.layers.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Layer& layer = stack.layers[i];
    const bool end = i == 0 || i + 1 == count;
    if (i > 0) text += " | ";
    text += describe_layer(layer, !end || !positive_zero(layer.thickness_um));
  }
  return text;
}

std::string to_json(const Stack& stack) {
  json document = json::object();
  if (!stack.name.empty()) document["name"] = stack.name;
  json layers = json::array();
  const std::size_t count = stack.layers.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Layer& layer = stack.layers[i];
    json object = {{"material", layer.material == Material::data ? layer.data_name : material_name(layer.material)}};
    const bool end = i == 0 || i + 1 == count;
    if (!end || !positive_zero(layer.thickness_um)) object["thickness"] = layer.thickness_um;
    if (layer.coherence != LayerCoherence::automatic) object["coherence"] = coherence_name(layer.coherence);
    if (layer.material == Material::dispersion) {
      object["n"] = coefficient_json(layer.dispersion.n);
      object["k"] = coefficient_json(layer.dispersion.k);
    }
    if (layer.material == Material::doped_silicon || is_empirical_doped_silicon(layer.data_name)) {
      const Doping& d = layer.doping;
      object["donors"] = d.donors_cm3;
      object["acceptors"] = d.acceptors_cm3;
      object["donor_energy"] = d.donor_energy_ev;
      object["acceptor_energy"] = d.acceptor_energy_ev;
      if (d.free_electrons_cm3) object["electrons"] = *d.free_electrons_cm3;
      if (d.free_holes_cm3) object["holes"] = *d.free_holes_cm3;
    }
    if (!layer.label.empty()) object["label"] = layer.label;
    layers.push_back(std::move(object));
  }
  document["layers"] = std::move(layers);
  return document.dump();
}

}  // namespace kelvara::frontend
