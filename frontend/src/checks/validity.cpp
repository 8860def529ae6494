// Warnings for points outside the ranges where the built-in optical-constant
// models describe their materials. The values are computed all the same.
#include "kelvara/frontend/checks/validity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/point_list.h"
#include "kelvara/frontend/checks/advice.h"
#include "kelvara/frontend/engine/points.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"
#include "kelvara/kelvara.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::format_temperature;
using detail::PointArray;

namespace {

// The refractive index a table holds beyond its long end.
template <typename Index>
double held_beyond(Index index, double longest) {
  return index(std::nextafter(longest, HUGE_VAL));
}

std::string range_text(double low, double high) {
  return low == high ? format_number(low) + " µm" : format_number(low) + "-" + format_number(high) + " µm";
}

// The warning for one material over the wavelength span of a run, or "".
std::string material_warning(Material material, Interval span) {
  std::vector<std::string> notes;
  switch (material) {
    case Material::silicon:
    case Material::doped_silicon: {
      // Below its shortest wavelength the short-wavelength index formula nears
      // its pole; beyond the lattice absorption table the lattice term is 0.
      const SpectralCoverage covered = spectral_coverage(material);
      const double lattice_longest = covered.longest_um;
      if (span.low < covered.shortest_um)
        notes.push_back("below " + format_number(covered.shortest_um) + " µm (down to " + format_number(span.low) +
                        " µm) the silicon model gives non-physical n and k");
      if (span.high > lattice_longest)
        notes.push_back("above " + format_number(lattice_longest) + " µm (up to " + format_number(span.high) +
                        " µm) the lattice absorption table ends and contributes 0");
      break;
    }
    case Material::silica: {
      const Interval n = table_span(KELVARA_FUSED_SILICA, KELVARA_REFRACTIVE_INDEX);
      const Interval k = table_span(KELVARA_FUSED_SILICA, KELVARA_EXTINCTION_COEFFICIENT);
      if (span.low < n.low || span.high > n.high)
        notes.push_back("outside its tables (n " + range_text(n.low, n.high) + ", k " + range_text(k.low, k.high) +
                        ") n is held at its " + format_number(n.high) + " µm value " +
                        format_number(held_beyond(kelvara_silica_n, n.high)) + " and k is 0; this run reaches " +
                        range_text(span.low, span.high));
      break;
    }
    case Material::nitride: {
      const Interval n = table_span(KELVARA_SILICON_NITRIDE, KELVARA_REFRACTIVE_INDEX);
      const Interval k = table_span(KELVARA_SILICON_NITRIDE, KELVARA_EXTINCTION_COEFFICIENT);
      if (span.low < n.low || span.high > n.high)
        notes.push_back("outside its n table (" + range_text(n.low, n.high) + ") n is held at its " +
                        format_number(n.high) + " µm value " + format_number(held_beyond(kelvara_nitride_n, n.high)) +
                        ", and k is 0 beyond " + format_number(k.high) +
                        " µm (no infrared absorption is tabulated); this run reaches " +
                        range_text(span.low, span.high));
      if (span.high > n.high)
        notes.push_back(std::string("for infrared absorption use the library's ") + kNitrideInfraredPage +
                        " (measured n and k with the nitride's infrared bands): in the default example at 300 K "
                        "and 11 µm the hemispherical emittance is " +
                        kNitrideInfraredExample + " with it against " + kNitrideBuiltInExample + " with nitride");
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

template <class Points>
Interval wavelength_span(const Points& points) {
  Interval span{0.0, 0.0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double w = points[i].wavelength_um;
    if (i == 0 || w < span.low) span.low = w;
    if (i == 0 || w > span.high) span.high = w;
  }
  return span;
}

// Every wavelength of a grid's list is that of some of its points.
Interval wavelength_span(const Grid& grid) {
  if (grid.size() == 0) return Interval{0.0, 0.0};
  const auto [low, high] = detail::min_max(grid.wavelengths_um());
  return Interval{low, high};
}

// With the hold policy: where a data material's range is left, once.
template <class Points>
std::string data_warning(const Layer& layer, const Points& points) {
  if (layer.material != Material::data || !layer.data) return {};
  std::size_t outside = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point point = points[i];
    if (layer.data->range_problem(point.wavelength_um, point.temperature_k).empty()) continue;
    if (outside++ == 0) first = i;
  }
  if (outside == 0) return {};
  const Point point = points[first];
  return layer.data->range_problem(point.wavelength_um, point.temperature_k) + "; " + std::to_string(outside) +
         (outside == 1 ? " point outside its range takes" : " points outside its range take") +
         " the end values (extrapolation \"hold\")";
}

// A data material of one spectrum (not a temperature series) read from a file
// holds the constants at one temperature: that of its page's CONDITIONS, or
// room temperature when the page states none. Used more than
// kDataTemperatureToleranceK away from it, its constants are still used as
// they are, once said.
template <class Points>
std::string data_temperature_warning(const Layer& layer, const Points& points) {
  // A series is picked by temperature; a model (no tables) follows temperature itself.
  if (layer.material != Material::data || !layer.data || layer.data->is_series() || layer.data->members.empty())
    return {};
  const Spectrum& spectrum = layer.data->members.front();
  if (spectrum.file.empty()) return {};  // a table given directly: no page to state a temperature
  const bool stated = spectrum.temperature_k > 0.0;
  const double measured = stated ? spectrum.temperature_k : kRoomTemperatureK;
  double lowest = 0.0;
  double highest = 0.0;
  bool far = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = points[i].temperature_k;
    if (i == 0 || t < lowest) lowest = t;
    if (i == 0 || t > highest) highest = t;
    far = far || std::abs(t - measured) > kDataTemperatureToleranceK;
  }
  if (!far) return {};
  const std::string used = lowest == highest ? format_temperature(lowest) + " K"
                                             : format_temperature(lowest) + "-" + format_temperature(highest) + " K";
  return layer.data->name + ": its data were measured at " +
         (stated
              ? format_temperature(measured) + " K (the temperature its page states)"
              : "room temperature (its page states no temperature; taken as " + format_temperature(measured) + " K)") +
         " and are used unchanged at " + used + ", more than " + format_number(kDataTemperatureToleranceK) +
         " K away; a temperature series or data measured nearer that temperature would describe it better "
         "(kelvara materials lists each page's temperatures); computed anyway";
}

// n and k of a data material over a run's (wavelength, temperature) pairs:
// each pair once for a grid (its lists), every point otherwise. With the
// error policy, pairs outside the data's ranges are left to the range check.
struct DataValues {
  std::size_t nan = 0, not_positive = 0, gain = 0;
  Point first_nan{}, first_not_positive{}, first_gain{};
  Nk at_nan{}, at_not_positive{}, at_gain{};
  Interval nan_span{HUGE_VAL, -HUGE_VAL}, not_positive_span{HUGE_VAL, -HUGE_VAL}, gain_span{HUGE_VAL, -HUGE_VAL};

  void add(const OpticalData& data, const Point& p, Extrapolation extrapolate) {
    if (extrapolate == Extrapolation::error) {
      const Interval span = data.range();
      const auto temperatures = data.temperature_range();
      if (!(p.wavelength_um >= span.low && p.wavelength_um <= span.high) ||
          (temperatures && !(p.temperature_k >= temperatures->low && p.temperature_k <= temperatures->high)))
        return;
    }
    const Nk nk = data.nk(p.wavelength_um, p.temperature_k);
    const auto note = [&](std::size_t& count, Point& first, Nk& at, Interval& span) {
      if (count++ == 0) {
        first = p;
        at = nk;
      }
      span.low = std::min(span.low, p.wavelength_um);
      span.high = std::max(span.high, p.wavelength_um);
    };
    if (!(std::isfinite(nk.n) && std::isfinite(nk.k)))
      note(nan, first_nan, at_nan, nan_span);
    else if (nk.n <= 0.0)
      note(not_positive, first_not_positive, at_not_positive, not_positive_span);
    else if (nk.k < 0.0)
      note(gain, first_gain, at_gain, gain_span);
  }
};

// A material of one spectrum has the same constants at every temperature:
// each wavelength is looked at once (a point repeating the wavelength of the
// one before it, as a sweep over angles or temperatures does, is skipped).
template <class Points>
DataValues data_values(const OpticalData& data, const Points& points, Extrapolation extrapolate) {
  DataValues values;
  const bool series = data.is_series();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point p = points[i];
    if (i > 0) {
      const Point before = points[i - 1];
      if (p.wavelength_um == before.wavelength_um && (!series || p.temperature_k == before.temperature_k)) continue;
    }
    values.add(data, p, extrapolate);
  }
  return values;
}

DataValues data_values(const OpticalData& data, const Grid& grid, Extrapolation extrapolate) {
  DataValues values;
  if (grid.size() == 0) return values;
  for (double t : grid.temperatures_k()) {
    for (double w : grid.wavelengths_um()) values.add(data, Point{w, 0.0, t}, extrapolate);
    if (!data.is_series()) break;
  }
  return values;
}

// How many of a run's wavelengths (or, for a series, wavelength and
// temperature pairs) and which span.
std::string points_text(std::size_t count, const Interval& span, bool series) {
  const char* what = series ? (count == 1 ? " point" : " points") : (count == 1 ? " wavelength" : " wavelengths");
  return std::to_string(count) + what + " of this run, " + range_text(span.low, span.high);
}

std::string at_text(const Point& p, bool series) {
  return format_number(p.wavelength_um) + " µm" + (series ? ", " + format_number(p.temperature_k) + " K" : "");
}

// Optical constants of a data material that are no physical ones: NaN (a
// formula with n² < 0 or a pole inside its range) is refused, naming the
// layer (`what`, -1 for a material alone) and where; n <= 0 and k < 0 are
// computed with a warning each, as the built-in dispersion's gain media are.
template <class Points>
void data_value_warnings(const Layer& layer, const std::string& what, const std::string& source, int index,
                         const Points& points, Extrapolation extrapolate, std::vector<std::string>& warnings) {
  const OpticalData& data = *layer.data;
  const DataValues v = data_values(data, points, extrapolate);
  const bool series = data.is_series();
  if (v.nan > 0)
    throw InputError(
        source, index, index < 0 ? "" : "material",
        std::string(index < 0 ? layer.data_name + ": " : "") + "gives n = " + format_number(v.at_nan.n) +
            ", k = " + format_number(v.at_nan.k) + " at " + at_text(v.first_nan, series) + " (" +
            points_text(v.nan, v.nan_span, series) +
            "): its optical constants are not finite numbers there (a formula with n² < 0 or a pole inside "
            "its range); no result can be computed",
        layer.data_name);
  if (v.not_positive > 0)
    warnings.push_back(what + ": n is not positive (n = " + format_number(v.at_not_positive.n) + " at " +
                       at_text(v.first_not_positive, series) + "; " +
                       points_text(v.not_positive, v.not_positive_span, series) +
                       "), not the index of a material that light passes: results there may be meaningless; "
                       "computed anyway");
  if (v.gain > 0)
    warnings.push_back(what + ": k is negative (k = " + format_number(v.at_gain.k) + " at " +
                       at_text(v.first_gain, series) + "; " + points_text(v.gain, v.gain_span, series) +
                       "), a gain medium that amplifies light: A may come out negative and R + T above 1; computed "
                       "anyway");
}

// The advice of advice.h on an array of points (a Grid has its own overload).
std::vector<std::string> advice_warnings(const Stack& stack, const PointArray& points) {
  return frontend::advice_warnings(stack, points.points, points.count);
}
std::vector<std::string> advice_warnings(const Layer& material, const PointArray& points) {
  return frontend::advice_warnings(material, points.points, points.count);
}

template <class Points>
std::vector<std::string> stack_warnings(const Stack& stack, const Points& points, Extrapolation extrapolate) {
  std::vector<std::string> warnings;
  if (points.size() == 0) return warnings;
  const Interval span = wavelength_span(points);
  std::vector<Material> seen;
  std::vector<const OpticalData*> seen_data;
  for (std::size_t l = 0; l < stack.layers.size(); ++l) {
    const Layer& layer = stack.layers[l];
    if (layer.material == Material::data) {
      if (!layer.data || std::find(seen_data.begin(), seen_data.end(), layer.data.get()) != seen_data.end()) continue;
      seen_data.push_back(layer.data.get());
      for (std::string warning : {extrapolate == Extrapolation::hold ? data_warning(layer, points) : std::string(),
                                  data_temperature_warning(layer, points)})
        if (!warning.empty()) warnings.push_back(std::move(warning));
      data_value_warnings(layer, "layer " + std::to_string(l) + " (" + describe_layer(layer) + ")", stack.source,
                          static_cast<int>(l), points, extrapolate, warnings);
      continue;
    }
    if (std::find(seen.begin(), seen.end(), layer.material) != seen.end()) continue;
    seen.push_back(layer.material);
    std::string warning = material_warning(layer.material, span);
    if (!warning.empty()) warnings.push_back(std::move(warning));
  }
  for (std::string& advice : advice_warnings(stack, points)) warnings.push_back(std::move(advice));
  return warnings;
}

template <class Points>
std::vector<std::string> material_warnings(const Layer& material, const Points& points, Extrapolation extrapolate) {
  std::vector<std::string> warnings;
  if (points.size() == 0) return warnings;
  if (material.material == Material::data) {
    if (extrapolate == Extrapolation::hold) {
      std::string warning = data_warning(material, points);
      if (!warning.empty()) warnings.push_back(std::move(warning));
    }
    std::string warning = data_temperature_warning(material, points);
    if (!warning.empty()) warnings.push_back(std::move(warning));
    if (material.data)
      data_value_warnings(material, describe_layer(material, false), "material", -1, points, extrapolate, warnings);
    return warnings;
  }
  std::string warning = material_warning(material.material, wavelength_span(points));
  if (!warning.empty()) warnings.push_back(std::move(warning));
  for (std::string& advice : advice_warnings(material, points)) warnings.push_back(std::move(advice));
  return warnings;
}

}  // namespace

std::vector<std::string> validity_warnings(const Stack& stack, const Point* points, std::size_t count,
                                           Extrapolation extrapolate) {
  return stack_warnings(stack, PointArray{points, count}, extrapolate);
}

std::vector<std::string> validity_warnings(const Stack& stack, const Grid& grid, Extrapolation extrapolate) {
  return stack_warnings(stack, grid, extrapolate);
}

std::vector<std::string> validity_warnings(const Layer& material, const Point* points, std::size_t count,
                                           Extrapolation extrapolate) {
  return material_warnings(material, PointArray{points, count}, extrapolate);
}

std::vector<std::string> validity_warnings(const Layer& material, const Grid& grid, Extrapolation extrapolate) {
  return material_warnings(material, grid, extrapolate);
}

}  // namespace kelvara::frontend
