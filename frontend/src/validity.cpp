// Warnings for points outside the ranges where the built-in optical-constant
// models describe their materials. The values are computed all the same.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/frontend/advice.h"
#include "kelvara/frontend/engine.h"
#include "kelvara/kelvara.h"
#include "numbers.h"

namespace kelvara::frontend {

using detail::format_number;

namespace {

struct Span {
  double shortest;
  double longest;
};

// Wavelength span (µm) of the table behind one optical constant of a built-in
// material, as the core reports it.
Span table_span(int32_t material_code, int32_t quantity) {
  Span span{0.0, 0.0};
  kelvara_material_table_range(material_code, quantity, &span.shortest, &span.longest);
  return span;
}

// The refractive index a table holds beyond its long end.
template <typename Index>
double held_beyond(Index index, double longest) {
  return index(std::nextafter(longest, HUGE_VAL));
}

// Silicon: the short-wavelength index formula has a pole near 0.34 µm and
// non-physical values around it; beyond its lattice absorption table the
// lattice term contributes 0.
constexpr double kSiliconShortest = 0.4;

std::string range_text(double low, double high) {
  return low == high ? format_number(low) + " µm" : format_number(low) + "-" + format_number(high) + " µm";
}

// The warning for one material over the wavelength span of a run, or "".
std::string material_warning(Material material, Span span) {
  std::vector<std::string> notes;
  switch (material) {
    case Material::silicon:
    case Material::doped_silicon: {
      const double lattice_longest = table_span(KELVARA_SILICON, KELVARA_EXTINCTION_COEFFICIENT).longest;
      if (span.shortest < kSiliconShortest)
        notes.push_back("below " + format_number(kSiliconShortest) + " µm (down to " + format_number(span.shortest) +
                        " µm) the silicon model gives non-physical n and k");
      if (span.longest > lattice_longest)
        notes.push_back("above " + format_number(lattice_longest) + " µm (up to " + format_number(span.longest) +
                        " µm) the lattice absorption table ends and contributes 0");
      break;
    }
    case Material::silica: {
      const Span n = table_span(KELVARA_FUSED_SILICA, KELVARA_REFRACTIVE_INDEX);
      const Span k = table_span(KELVARA_FUSED_SILICA, KELVARA_EXTINCTION_COEFFICIENT);
      if (span.shortest < n.shortest || span.longest > n.longest)
        notes.push_back("outside its tables (n " + range_text(n.shortest, n.longest) + ", k " +
                        range_text(k.shortest, k.longest) + ") n is held at its " + format_number(n.longest) +
                        " µm value " + format_number(held_beyond(kelvara_silica_n, n.longest)) +
                        " and k is 0; this run reaches " + range_text(span.shortest, span.longest));
      break;
    }
    case Material::nitride: {
      const Span n = table_span(KELVARA_SILICON_NITRIDE, KELVARA_REFRACTIVE_INDEX);
      const Span k = table_span(KELVARA_SILICON_NITRIDE, KELVARA_EXTINCTION_COEFFICIENT);
      if (span.shortest < n.shortest || span.longest > n.longest)
        notes.push_back("outside its n table (" + range_text(n.shortest, n.longest) + ") n is held at its " +
                        format_number(n.longest) + " µm value " +
                        format_number(held_beyond(kelvara_nitride_n, n.longest)) + ", and k is 0 beyond " +
                        format_number(k.longest) + " µm (no infrared absorption is tabulated); this run reaches " +
                        range_text(span.shortest, span.longest));
      break;
    }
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
         std::to_string(outside) +
         (outside == 1 ? " point outside its range takes" : " points outside its range take") +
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
