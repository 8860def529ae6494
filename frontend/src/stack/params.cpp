// Parameterised stacks: {name} in numeric fields of a stack description.
//
// The description is read by the ordinary stack parser with every {name}
// replaced by a placeholder number, distinct per occurrence and valid for its
// field; the places the parameters go to are known from where the names
// stood (layer, field, coefficient). Per point the values are written straight
// into the C API arrays, so each point costs one array copy on top of the
// library call, and nothing is parsed again.
#include "kelvara/frontend/stack/params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/parallel.h"
#include "kelvara/frontend/text/errors.h"
#include "stack/stack_calls.h"
#include "text/json_document.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::parallel_for;
using detail::stack_hemispherical;
using detail::stack_rta;
using detail::trim;
using nlohmann::json;

namespace {

constexpr const char* kParameterFields =
    "thickness, n, k, donors, acceptors, donor_energy, acceptor_energy, electrons, holes";

std::optional<ParameterField> field_from_key(std::string_view key) {
  constexpr ParameterField all[] = {
      ParameterField::thickness,       ParameterField::n,         ParameterField::k,
      ParameterField::donors,          ParameterField::acceptors, ParameterField::donor_energy,
      ParameterField::acceptor_energy, ParameterField::electrons, ParameterField::holes};
  for (ParameterField f : all)
    if (key == parameter_field_name(f)) return f;
  return std::nullopt;
}

bool coefficient_field(ParameterField field) { return field == ParameterField::n || field == ParameterField::k; }

// "{name}" (spaces around allowed) -> name; nullopt for text that is not in
// braces. Braces around anything but a name are an error.
std::optional<std::string> parameter_name(std::string_view text, const std::string& source, int layer,
                                          const std::string& key) {
  text = trim(text);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string name(trim(text.substr(1, text.size() - 2)));
  bool valid = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!valid)
    throw InputError(source, layer, key,
                     "\"" + std::string(text) +
                         "\" is not a parameter: a name in braces starts with a letter or "
                         "'_' and holds letters, digits and '_' only, e.g. {t_ox}");
  return name;
}

// Placeholder of the j-th parameter occurrence: a value of the field's usual
// order, scaled by 1 + (j+1)*2^-36 so that every occurrence has its own.
double placeholder(ParameterField field, std::size_t j) {
  double base = 1.0;
  switch (field) {
    case ParameterField::thickness:
      base = 0.25;
      break;
    case ParameterField::n:
      base = 1.5;
      break;
    case ParameterField::k:
      base = 0.001;
      break;
    case ParameterField::donors:
    case ParameterField::acceptors:
    case ParameterField::electrons:
    case ParameterField::holes:
      base = 1e15;
      break;
    case ParameterField::donor_energy:
    case ParameterField::acceptor_energy:
      base = 0.045;
      break;
  }
  return base * (1.0 + static_cast<double>(j + 1) * 0x1p-36);
}

// Collects the parameters met while a description is rewritten.
struct Collector {
  std::string source;
  ParametricStack result;

  // Records {name} at (layer, key, coefficient) and returns its placeholder.
  double add(const std::string& name, int layer, const std::string& key, int coefficient) {
    const auto field = field_from_key(key);
    if (!field)
      throw InputError(
          source, layer, key,
          "cannot be a parameter ({" + name + "}); parameters stand for the numeric fields " + kParameterFields);
    auto found = std::find(result.names.begin(), result.names.end(), name);
    const std::size_t index = static_cast<std::size_t>(found - result.names.begin());
    if (found == result.names.end()) result.names.push_back(name);
    const double value = placeholder(*field, result.slots.size());
    result.slots.push_back(ParameterSlot{layer, *field, coefficient, index});
    result.placeholders.push_back(value);
    return value;
  }
};

double& slot_value(Stack& stack, const ParameterSlot& slot) {
  Layer& layer = stack.layers.at(static_cast<std::size_t>(slot.layer));
  Doping& d = layer.doping;
  switch (slot.field) {
    case ParameterField::thickness:
      return layer.thickness_um;
    case ParameterField::n:
      return layer.dispersion.n.at(static_cast<std::size_t>(slot.coefficient));
    case ParameterField::k:
      return layer.dispersion.k.at(static_cast<std::size_t>(slot.coefficient));
    case ParameterField::donors:
      return d.donors_cm3;
    case ParameterField::acceptors:
      return d.acceptors_cm3;
    case ParameterField::donor_energy:
      return d.donor_energy_ev;
    case ParameterField::acceptor_energy:
      return d.acceptor_energy_ev;
    case ParameterField::electrons:
      return d.free_electrons_cm3.value();
    case ParameterField::holes:
      return d.free_holes_cm3.value();
  }
  throw std::logic_error("unknown parameter field");
}

// The parsed stack must hold each placeholder where its name stood.
ParametricStack finish(Collector&& collector, Stack stack) {
  ParametricStack& result = collector.result;
  for (std::size_t s = 0; s < result.slots.size(); ++s) {
    const ParameterSlot& slot = result.slots[s];
    const bool material_takes_it =
        slot.field == ParameterField::thickness ||
        (coefficient_field(slot.field) &&
         stack.layers.at(static_cast<std::size_t>(slot.layer)).material == Material::dispersion) ||
        stack.layers.at(static_cast<std::size_t>(slot.layer)).material == Material::doped_silicon;
    if (!material_takes_it || slot_value(stack, slot) != result.placeholders[s])
      throw std::logic_error("parameter {" + result.names[slot.parameter] + "} not found where it was written");
  }
  result.stack = std::move(stack);
  return std::move(result);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A value of the one-line form ("{t}", "0,{a},1.45") with each parameter
// replaced by its placeholder; `changed` tells whether any was.
std::string line_value(std::string_view value, Collector& collector, int layer, const std::string& key, bool& changed) {
  const auto items = split(value, ',');
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    const auto name = parameter_name(items[i], collector.source, layer, key);
    if (!name) {
      text += items[i];
      continue;
    }
    const int coefficient = items.size() == 1 ? 2 : static_cast<int>(i);
    text += format_number(collector.add(*name, layer, key, coefficient));
    changed = true;
  }
  return text;
}

}  // namespace

const char* parameter_field_name(ParameterField field) {
  switch (field) {
    case ParameterField::thickness:
      return "thickness";
    case ParameterField::n:
      return "n";
    case ParameterField::k:
      return "k";
    case ParameterField::donors:
      return "donors";
    case ParameterField::acceptors:
      return "acceptors";
    case ParameterField::donor_energy:
      return "donor_energy";
    case ParameterField::acceptor_energy:
      return "acceptor_energy";
    case ParameterField::electrons:
      return "electrons";
    case ParameterField::holes:
      return "holes";
  }
  return "thickness";
}

std::string ParametricStack::to_line() const {
  std::string text = frontend::to_line(stack);
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const std::string written = format_number(placeholders[s]);
    const auto at = text.find(written);
    if (at != std::string::npos) text.replace(at, written.size(), "{" + names[slots[s].parameter] + "}");
  }
  return text;
}

ParametricStack parametric(const Stack& stack) {
  ParametricStack result;
  result.stack = stack;
  return result;
}

ParametricStack parse_parametric_line(std::string_view line, std::string_view source) {
  Collector collector{std::string(source), {}};
  std::string rewritten;
  bool any = false;
  const auto parts = split(line, '|');
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) rewritten += '|';
    const auto layer_words = detail::split_words(parts[p]);
    bool changed = false;
    std::string part;
    for (std::size_t w = 0; w < layer_words.size(); ++w) {
      const std::string_view word = layer_words[w];
      if (w > 0) part += ' ';
      if (w == 0) {
        part += word;
        continue;
      }
      const auto equals = word.find('=');
      const int layer = static_cast<int>(p);
      if (equals == std::string_view::npos) {
        part += line_value(word, collector, layer, "thickness", changed);
      } else {
        const std::string key(word.substr(0, equals));
        part += std::string(word.substr(0, equals + 1)) +
                line_value(word.substr(equals + 1), collector, layer, key, changed);
      }
    }
    // Parts without parameters are passed on as written.
    rewritten += changed ? part : std::string(parts[p]);
    any = any || changed;
  }
  if (!any) return parametric(parse_stack_line(line, source));
  return finish(std::move(collector), parse_stack_line(rewritten, source));
}

ParametricStack parse_parametric_json(std::string_view json_text, std::string_view source) {
  Collector collector{std::string(source), {}};
  // The user's text is read once, by the stack parser's reader, so that what
  // it refuses (a key given twice, a NUL byte, deep nesting, numbers too small
  // for a double) is refused here with the same message before the
  // parameters are replaced.
  json document = detail::read_json_document(json_text, collector.source);
  if (document.is_object() && document.contains("layers") && document["layers"].is_array()) {
    json& layers = document["layers"];
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (!layers[i].is_object()) continue;
      const int layer = static_cast<int>(i);
      for (auto& item : layers[i].items()) {
        if (item.key() == "material" || item.key() == "label") continue;
        json& value = item.value();
        if (value.is_string()) {
          if (const auto name = parameter_name(value.get<std::string>(), collector.source, layer, item.key()))
            value = collector.add(*name, layer, item.key(), 2);
        } else if (value.is_array()) {
          for (std::size_t c = 0; c < value.size(); ++c) {
            if (!value[c].is_string()) continue;
            if (const auto name = parameter_name(value[c].get<std::string>(), collector.source, layer, item.key()))
              value[c] = collector.add(*name, layer, item.key(), static_cast<int>(c));
          }
        }
      }
    }
  }
  if (collector.result.slots.empty()) return parametric(parse_stack_json(json_text, source));
  return finish(std::move(collector), parse_stack_json(document.dump(), source));
}

ParametricStack parse_parametric_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return parametric(parse_stack_file(path));  // reports why it cannot be read
  // Up to one byte past the limit, as parse_stack_stream: an endless source
  // (/dev/zero) is refused, not read until memory runs out.
  std::string text;
  char buffer[65536];
  while (file && text.size() <= kMaxStackFileBytes) {
    file.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return parametric(parse_stack_file(path));
  if (text.size() > kMaxStackFileBytes)
    throw InputError(path, "larger than " + std::to_string(kMaxStackFileBytes >> 20) +
                               " MiB: not a stack file (a stack of 50 layers takes a few kilobytes)");
  return parse_parametric_json(text, path);
}

namespace {

// Problem with a value for a field, or "" when it can be taken.
std::string value_problem(ParameterField field, double value) {
  if (!std::isfinite(value)) return "must be a finite number (got " + format_number(value) + ")";
  if (!coefficient_field(field) && value < 0.0)
    return std::string("must not be negative as ") + parameter_field_name(field) + " (got " + format_number(value) +
           ")";
  return {};
}

// Checks every parameter value of every point; InputError names the first bad
// one as "point <i>", field = parameter name.
void check_values(const ParametricStack& stack, const double* values, std::size_t count) {
  const std::size_t width = stack.names.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (const ParameterSlot& slot : stack.slots) {
      const std::string problem = value_problem(slot.field, values[i * width + slot.parameter]);
      if (!problem.empty()) throw InputError("point " + std::to_string(i), -1, stack.names[slot.parameter], problem);
    }
  }
}

// Everything a point needs beyond its parameter values: the arrays of the
// stack with fixed fields filled in, and the free carriers of doped layers
// whose dopants are fixed, per distinct temperature.
class Prepared {
 public:
  Prepared(const ParametricStack& stack, const Point* points, std::size_t count, const EngineOptions& options)
      : stack_(stack) {
    // Carriers enter the arrays per point; zero stand-ins avoid solving here.
    Stack fixed = stack.stack;
    for (Layer& layer : fixed.layers) {
      layer.doping.free_electrons_cm3 = 0.0;
      layer.doping.free_holes_cm3 = 0.0;
    }
    base_ = to_arrays(fixed, 0.0);
    data_ = detail::data_layers(stack.stack);

    for (std::size_t i = 0; i < stack.stack.layers.size(); ++i) {
      const Layer& layer = stack.stack.layers[i];
      if (layer.material != Material::doped_silicon) continue;
      DopedLayer doped{i, layer.doping.free_electrons_cm3.has_value(), false};
      for (const ParameterSlot& slot : stack.slots) {
        if (static_cast<std::size_t>(slot.layer) != i) continue;
        if (slot.field == ParameterField::donors || slot.field == ParameterField::acceptors ||
            slot.field == ParameterField::donor_energy || slot.field == ParameterField::acceptor_energy)
          doped.parametric_dopants = true;
      }
      doped_.push_back(doped);
      if (!doped.fixed_carriers && !doped.parametric_dopants) tabled_.push_back(doped_.size() - 1);
    }
    if (tabled_.empty()) return;
    for (std::size_t i = 0; i < count; ++i) temperatures_.push_back(points[i].temperature_k);
    std::sort(temperatures_.begin(), temperatures_.end());
    temperatures_.erase(std::unique(temperatures_.begin(), temperatures_.end()), temperatures_.end());
    table_.assign(temperatures_.size() * tabled_.size(), FreeCarriers{0.0, 0.0});
    parallel_for(
        table_.size(), options,
        [&](std::size_t job) {
          const std::size_t t = job / tabled_.size();
          const DopedLayer& d = doped_[tabled_[job % tabled_.size()]];
          table_[job] = free_carriers(stack_.stack.layers[d.layer].doping, temperatures_[t]);
        },
        0, table_.size() + count);
  }

  std::size_t carrier_work() const { return table_.size(); }

  // The arrays at one point: the base with the parameter values and free carriers.
  void fill(LayerArrays& a, const Point& point, const double* row) const {
    a = base_;
    for (const ParameterSlot& slot : stack_.slots) {
      const double v = row[slot.parameter];
      const std::size_t layer = static_cast<std::size_t>(slot.layer);
      const std::size_t r = layer - 1;  // row of the coefficient and doping arrays
      switch (slot.field) {
        case ParameterField::thickness:
          a.thickness[layer] = v;
          break;
        case ParameterField::n:
          a.n_coefficients[3 * r + static_cast<std::size_t>(slot.coefficient)] = v;
          break;
        case ParameterField::k:
          a.k_coefficients[3 * r + static_cast<std::size_t>(slot.coefficient)] = v;
          break;
        case ParameterField::donors:
          a.donor_concentration[r] = v;
          break;
        case ParameterField::acceptors:
          a.acceptor_concentration[r] = v;
          break;
        case ParameterField::electrons:
          a.free_electron_concentration[r] = v;
          break;
        case ParameterField::holes:
          a.free_hole_concentration[r] = v;
          break;
        case ParameterField::donor_energy:
        case ParameterField::acceptor_energy:
          break;  // enter through the free carriers
      }
    }
    a.temperature_k = point.temperature_k;
    // Data materials: a constant dispersion row at the point's n and k.
    for (const auto& [layer, data] : data_)
      detail::set_data_index(a, layer, data->nk(point.wavelength_um, point.temperature_k));
    if (doped_.empty()) return;
    std::size_t t = 0;
    if (!tabled_.empty())
      t = static_cast<std::size_t>(std::lower_bound(temperatures_.begin(), temperatures_.end(), point.temperature_k) -
                                   temperatures_.begin());
    std::size_t tabled_index = 0;
    for (const DopedLayer& d : doped_) {
      const std::size_t r = d.layer - 1;
      if (d.fixed_carriers) {
        const Doping& given = stack_.stack.layers[d.layer].doping;
        if (!is_parameter(d.layer, ParameterField::electrons))
          a.free_electron_concentration[r] = *given.free_electrons_cm3;
        if (!is_parameter(d.layer, ParameterField::holes)) a.free_hole_concentration[r] = *given.free_holes_cm3;
        continue;
      }
      FreeCarriers c{0.0, 0.0};
      if (d.parametric_dopants) {
        Doping doping = stack_.stack.layers[d.layer].doping;
        for (const ParameterSlot& slot : stack_.slots) {
          if (static_cast<std::size_t>(slot.layer) != d.layer) continue;
          const double v = row[slot.parameter];
          if (slot.field == ParameterField::donors) doping.donors_cm3 = v;
          if (slot.field == ParameterField::acceptors) doping.acceptors_cm3 = v;
          if (slot.field == ParameterField::donor_energy) doping.donor_energy_ev = v;
          if (slot.field == ParameterField::acceptor_energy) doping.acceptor_energy_ev = v;
        }
        c = free_carriers(doping, point.temperature_k);
      } else {
        c = table_[t * tabled_.size() + tabled_index++];
      }
      a.free_electron_concentration[r] = c.electrons_cm3;
      a.free_hole_concentration[r] = c.holes_cm3;
    }
  }

 private:
  struct DopedLayer {
    std::size_t layer;
    bool fixed_carriers;      // electrons and holes given (possibly as parameters)
    bool parametric_dopants;  // carriers solved per point
  };

  bool is_parameter(std::size_t layer, ParameterField field) const {
    return std::any_of(stack_.slots.begin(), stack_.slots.end(), [&](const ParameterSlot& s) {
      return static_cast<std::size_t>(s.layer) == layer && s.field == field;
    });
  }

  const ParametricStack& stack_;
  LayerArrays base_;
  std::vector<std::pair<std::size_t, const OpticalData*>> data_;  // (layer, data) of data layers
  std::vector<DopedLayer> doped_;
  std::vector<std::size_t> tabled_;   // indices into doped_ solved per temperature
  std::vector<double> temperatures_;  // distinct, ascending (K)
  std::vector<FreeCarriers> table_;   // [temperature][tabled layer]
};

bool has_thickness_parameter(const ParametricStack& stack) {
  return std::any_of(stack.slots.begin(), stack.slots.end(),
                     [](const ParameterSlot& s) { return s.field == ParameterField::thickness; });
}

Stack with_thicknesses(const ParametricStack& stack, const double* row) {
  Stack at = stack.stack;
  for (const ParameterSlot& slot : stack.slots)
    if (slot.field == ParameterField::thickness)
      at.layers[static_cast<std::size_t>(slot.layer)].thickness_um = row[slot.parameter];
  return at;
}

// The treatment of every point. Only thickness parameters can change it:
// without them the stack's own treatment holds for all points.
std::vector<Treatment> point_treatments(const ParametricStack& stack, TreatmentChoice choice, const double* values,
                                        std::size_t count) {
  if (!has_thickness_parameter(stack)) return std::vector<Treatment>(count, resolve_treatment(stack.stack, choice));
  std::vector<Treatment> treatments(count);
  const std::size_t width = stack.names.size();
  const auto same_thicknesses = [&](std::size_t i) {
    for (const ParameterSlot& slot : stack.slots)
      if (slot.field == ParameterField::thickness &&
          values[i * width + slot.parameter] != values[(i - 1) * width + slot.parameter])
        return false;
    return true;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // Broadcast arguments repeat a row for many consecutive points.
    if (i > 0 && same_thicknesses(i)) {
      treatments[i] = treatments[i - 1];
      continue;
    }
    try {
      treatments[i] = resolve_treatment(with_thicknesses(stack, values + i * width), choice);
    } catch (const InputError& error) {
      throw InputError("point " + std::to_string(i), -1, "treatment", error.problem());
    }
  }
  return treatments;
}

std::vector<Treatment> check_all(const ParametricStack& stack, TreatmentChoice choice, const Point* points,
                                 const double* values, std::size_t count, bool uses_angle,
                                 const EngineOptions& options) {
  check_stack(stack.stack);
  check_points(points, count, uses_angle);
  if (options.extrapolate == Extrapolation::error)
    check_material_ranges(stack.stack.layers, stack.stack.source, points, count);
  check_values(stack, values, count);
  return point_treatments(stack, choice, values, count);
}

template <class Evaluate>
void run(const ParametricStack& stack, const Point* points, const double* values, std::size_t count,
         const std::vector<Treatment>& treatments, Treatment* treatments_out, const EngineOptions& options,
         Evaluate evaluate) {
  const Prepared prepared(stack, points, count, options);
  const std::size_t width = stack.names.size();
  parallel_for(
      count, options,
      [&](std::size_t i) {
        LayerArrays arrays;
        prepared.fill(arrays, points[i], values + i * width);
        evaluate(arrays, points[i], treatments[i], i);
      },
      prepared.carrier_work(), prepared.carrier_work() + count);
  if (treatments_out != nullptr) std::copy(treatments.begin(), treatments.end(), treatments_out);
}

}  // namespace

Stack substitute(const ParametricStack& stack, const double* values) {
  Stack result = stack.stack;
  for (const ParameterSlot& slot : stack.slots) {
    const double value = values[slot.parameter];
    const std::string problem = value_problem(slot.field, value);
    if (!problem.empty())
      throw InputError(stack.stack.source, slot.layer, parameter_field_name(slot.field),
                       "parameter {" + stack.names[slot.parameter] + "} " + problem);
    slot_value(result, slot) = value;
  }
  check_stack(result);
  return result;
}

std::vector<std::string> validity_warnings(const ParametricStack& stack, const Point* points, const double* values,
                                           std::size_t count, Extrapolation extrapolate) {
  const std::size_t width = stack.names.size();
  if (width == 0 || count == 0) return validity_warnings(stack.stack, points, count, extrapolate);
  // Points grouped by the bits of their parameter values, groups in order of
  // first appearance.
  std::map<std::vector<std::uint64_t>, std::size_t> group_of;
  std::vector<std::size_t> first_row;
  std::vector<std::vector<Point>> groups;
  std::vector<std::uint64_t> key(width);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(key.data(), values + i * width, width * sizeof(double));
    const auto [at, added] = group_of.emplace(key, groups.size());
    if (added) {
      first_row.push_back(i);
      groups.emplace_back();
    }
    groups[at->second].push_back(points[i]);
  }
  std::vector<std::string> out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Stack plain = substitute(stack, values + first_row[g] * width);
    for (std::string& message : validity_warnings(plain, groups[g].data(), groups[g].size(), extrapolate))
      if (std::find(out.begin(), out.end(), message) == out.end()) out.push_back(std::move(message));
  }
  return out;
}

Treatment resolve_parametric_treatment(const ParametricStack& stack, TreatmentChoice choice, const double* values) {
  check_values(stack, values, 1);
  return resolve_treatment(with_thicknesses(stack, values), choice);
}

void evaluate_rta(const ParametricStack& stack, TreatmentChoice choice, Polarization polarization, const Point* points,
                  const double* values, std::size_t count, Rta* out, Treatment* treatments,
                  const EngineOptions& options) {
  const std::vector<Treatment> chosen = check_all(stack, choice, points, values, count, /*uses_angle=*/true, options);
  const Prepared prepared(stack, points, count, options);
  const std::size_t width = stack.names.size();
  const std::size_t layers = stack.stack.layers.size();
  // The general solver takes one set of thicknesses and coherences per call:
  // consecutive points that share them (a sweep over wavelengths, angles or
  // temperatures at fixed thicknesses) go to it together.
  detail::parallel_ranges(
      count, options, detail::kGeneralBatch,
      [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<double> n, k, wavelength, angle, R, T, A;
        n.resize((end - begin) * layers);
        k.resize((end - begin) * layers);
        wavelength.resize(end - begin);
        angle.resize(end - begin);
        R.resize(end - begin);
        T.resize(end - begin);
        A.resize(end - begin);
        LayerArrays batch;  // the arrays of the batch's first point
        std::size_t first = begin;
        const auto flush = [&](std::size_t stop) {
          if (stop == first) return;
          detail::general_rta(batch, chosen[first], stop - first, n.data(), k.data(), wavelength.data(), angle.data(),
                              polarization, R.data(), T.data(), A.data());
          for (std::size_t j = first; j < stop; ++j) out[j] = Rta{R[j - first], T[j - first], A[j - first]};
        };
        for (std::size_t i = begin; i < end; ++i) {
          LayerArrays arrays;
          prepared.fill(arrays, points[i], values + i * width);
          if (chosen[i].solver != Solver::general) {
            out[i] = stack_rta(arrays, points[i], chosen[i], polarization);
            flush(i);
            first = i + 1;
            continue;
          }
          if (i > first && (chosen[i] != chosen[first] || std::memcmp(arrays.thickness.data(), batch.thickness.data(),
                                                                      sizeof(double) * layers) != 0)) {
            flush(i);
            first = i;
          }
          if (i == first) batch = arrays;
          const std::size_t j = i - first;
          detail::layer_indices(arrays, points[i].wavelength_um, points[i].temperature_k, n.data() + j * layers,
                                k.data() + j * layers);
          wavelength[j] = points[i].wavelength_um;
          angle[j] = points[i].angle_deg;
        }
        flush(end);
      },
      prepared.carrier_work(), prepared.carrier_work() + count);
  if (treatments != nullptr) std::copy(chosen.begin(), chosen.end(), treatments);
}

void evaluate_hemispherical(const ParametricStack& stack, TreatmentChoice choice, Polarization polarization,
                            const Point* points, const double* values, std::size_t count, Hemispherical* out,
                            Treatment* treatments, const EngineOptions& options) {
  const std::vector<Treatment> chosen = check_all(stack, choice, points, values, count, /*uses_angle=*/false, options);
  run(stack, points, values, count, chosen, treatments, options,
      [&](const LayerArrays& a, const Point& p, const Treatment& treatment, std::size_t i) {
        out[i] = stack_hemispherical(a, p, treatment, polarization);
      });
}

}  // namespace kelvara::frontend
