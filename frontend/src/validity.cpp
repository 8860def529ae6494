// Warnings for points outside the ranges where the built-in optical-constant
// models describe their materials. The values are computed all the same.
#include <algorithm>
#include <string>
#include <vector>

#include "kelvara/frontend/advice.h"
#include "kelvara/frontend/engine.h"
#include "numbers.h"

namespace kelvara::frontend {

using detail::format_number;

namespace {

// Wavelength limits (µm) of the models.
// Silicon: the short-wavelength index formula has a pole near 0.34 µm and
// non-physical values around it; its lattice absorption table ends at 25 µm.
constexpr double kSiliconShortest = 0.4;
constexpr double kSiliconLatticeLongest = 25.0;
// Fused silica tables: n from 0.30215 µm, k from 0.159 µm, both to 25 µm.
constexpr double kSilicaNShortest = 0.30215;
constexpr double kSilicaLongest = 25.0;
// Silicon nitride tables: n from 0.2066 to 1.24 µm; k from 0.2066 µm (0 beyond 0.2755 µm).
constexpr double kNitrideShortest = 0.2066;
constexpr double kNitrideNLongest = 1.24;

struct Span {
  double shortest;
  double longest;
};

std::string range_text(double low, double high) {
  return low == high ? format_number(low) + " µm" : format_number(low) + "-" + format_number(high) + " µm";
}

// The warning for one material over the wavelength span of a run, or "".
std::string material_warning(Material material, Span span) {
  std::vector<std::string> notes;
  switch (material) {
    case Material::silicon:
    case Material::doped_silicon:
      if (span.shortest < kSiliconShortest)
        notes.push_back("below " + format_number(kSiliconShortest) + " µm (down to " + format_number(span.shortest) +
                        " µm) the silicon model gives non-physical n and k");
      if (span.longest > kSiliconLatticeLongest)
        notes.push_back("above " + format_number(kSiliconLatticeLongest) + " µm (up to " +
                        format_number(span.longest) + " µm) the lattice absorption table ends and contributes 0");
      break;
    case Material::silica:
      if (span.shortest < kSilicaNShortest || span.longest > kSilicaLongest)
        notes.push_back("outside its tables (n " + range_text(kSilicaNShortest, kSilicaLongest) + ", k " +
                        range_text(0.159, kSilicaLongest) + ") n is held at its 25 µm value 2.739 and k is 0; "
                        "this run reaches " + range_text(span.shortest, span.longest));
      break;
    case Material::nitride:
      if (span.shortest < kNitrideShortest || span.longest > kNitrideNLongest)
        notes.push_back("outside its n table (" + range_text(kNitrideShortest, kNitrideNLongest) +
                        ") n is held at its 1.24 µm value 1.998, and k is 0 beyond 0.2755 µm (no infrared "
                        "absorption is tabulated); this run reaches " + range_text(span.shortest, span.longest));
      break;
    case Material::vacuum:
    case Material::dispersion:
    case Material::data:  // ranges of data materials: data_warning
      break;
  }
  if (notes.empty()) return {};
  std::string text = std::string(material_name(material)) + ": ";
  for (std::size_t i = 0; i < notes.size(); ++i) text += (i ? "; " : "") + notes[i];
  return text + "; computed anyway";
}

Span wavelength_span(const Point* points, std::size_t count) {
  Span span{0.0, 0.0};
  for (std::size_t i = 0; i < count; ++i) {
    const double w = points[i].wavelength_um;
    if (i == 0 || w < span.shortest) span.shortest = w;
    if (i == 0 || w > span.longest) span.longest = w;
  }
  return span;
}

// With the hold policy: where a data material's range is left, once.
std::string data_warning(const Layer& layer, const Point* points, std::size_t count) {
  if (layer.material != Material::data || !layer.data) return {};
  std::size_t outside = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (layer.data->range_problem(points[i].wavelength_um, points[i].temperature_k).empty()) continue;
    if (outside++ == 0) first = i;
  }
  if (outside == 0) return {};
  return layer.data->range_problem(points[first].wavelength_um, points[first].temperature_k) + "; " +
         std::to_string(outside) + (outside == 1 ? " point outside its range takes" : " points outside its range take") +
         " the end values (extrapolation \"hold\")";
}

}  // namespace

std::vector<std::string> validity_warnings(const Stack& stack, const Point* points, std::size_t count,
                                           Extrapolation extrapolate) {
  std::vector<std::string> warnings;
  if (count == 0) return warnings;
  const Span span = wavelength_span(points, count);
  std::vector<Material> seen;
  std::vector<const OpticalData*> seen_data;
  for (const Layer& layer : stack.layers) {
    if (layer.material == Material::data) {
      if (extrapolate != Extrapolation::hold ||
          std::find(seen_data.begin(), seen_data.end(), layer.data.get()) != seen_data.end())
        continue;
      seen_data.push_back(layer.data.get());
      std::string warning = data_warning(layer, points, count);
      if (!warning.empty()) warnings.push_back(std::move(warning));
      continue;
    }
    if (std::find(seen.begin(), seen.end(), layer.material) != seen.end()) continue;
    seen.push_back(layer.material);
    std::string warning = material_warning(layer.material, span);
    if (!warning.empty()) warnings.push_back(std::move(warning));
  }
  for (std::string& advice : advice_warnings(stack, points, count)) warnings.push_back(std::move(advice));
  return warnings;
}

std::vector<std::string> validity_warnings(const Layer& material, const Point* points, std::size_t count,
                                           Extrapolation extrapolate) {
  std::vector<std::string> warnings;
  if (count == 0) return warnings;
  if (material.material == Material::data) {
    if (extrapolate == Extrapolation::hold) {
      std::string warning = data_warning(material, points, count);
      if (!warning.empty()) warnings.push_back(std::move(warning));
    }
    return warnings;
  }
  std::string warning = material_warning(material.material, wavelength_span(points, count));
  if (!warning.empty()) warnings.push_back(std::move(warning));
  for (std::string& advice : advice_warnings(material, points, count)) warnings.push_back(std::move(advice));
  return warnings;
}

}  // namespace kelvara::frontend
