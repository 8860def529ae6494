// Advice on inputs that are computed as given but are probably not what was
// meant, or lie outside what the built-in models describe.
#include "kelvara/frontend/checks/advice.h"

#include <algorithm>
#include <limits>

#include "engine/point_list.h"
#include "kelvara/frontend/text/sweep.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::format_temperature;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Range {
  double lowest = kInfinity;
  double highest = -kInfinity;

  bool empty() const { return lowest > highest; }
  void add(double value) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  bool outside(double low, double high) const { return !empty() && (lowest < low || highest > high); }
};

std::string kelvin_range(const Range& range) {
  return range.lowest == range.highest
             ? format_temperature(range.lowest) + " K"
             : format_temperature(range.lowest) + "-" + format_temperature(range.highest) + " K";
}

// Temperatures of the points that reach the short-wavelength silicon formulas
// and of those that reach the infrared ones.
struct SiliconTemperatures {
  Range short_wavelengths;
  Range long_wavelengths;
  double hottest = -kInfinity;
};

template <class Points>
SiliconTemperatures silicon_temperatures(const Points& points) {
  SiliconTemperatures t;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point p = points[i];
    if (p.wavelength_um < kSiliconShortFitLongestUm) t.short_wavelengths.add(p.temperature_k);
    if (p.wavelength_um >= kSiliconLongFitShortestUm) t.long_wavelengths.add(p.temperature_k);
    t.hottest = std::max(t.hottest, p.temperature_k);
  }
  return t;
}

// A grid pairs every wavelength of its list with every temperature of its
// list (at every angle, which these scans do not look at): its lists give what
// the scan of its points gives, without making millions of points.
SiliconTemperatures silicon_temperatures(const Grid& grid) {
  SiliconTemperatures t;
  const auto& wavelengths = grid.wavelengths_um();
  const bool reaches_short =
      std::any_of(wavelengths.begin(), wavelengths.end(), [](double w) { return w < kSiliconShortFitLongestUm; });
  const bool reaches_long =
      std::any_of(wavelengths.begin(), wavelengths.end(), [](double w) { return w >= kSiliconLongFitShortestUm; });
  if (grid.size() == 0) return t;
  for (double temperature : grid.temperatures_k()) {
    if (reaches_short) t.short_wavelengths.add(temperature);
    if (reaches_long) t.long_wavelengths.add(temperature);
    t.hottest = std::max(t.hottest, temperature);
  }
  return t;
}

// One line for silicon or doped silicon, or "".
std::string temperature_warning(Material material, const SiliconTemperatures& t) {
  if (material != Material::silicon && material != Material::doped_silicon) return {};
  std::vector<std::string> notes;
  if (t.short_wavelengths.outside(kSiliconShortFitLowestK, kSiliconShortFitHighestK))
    notes.push_back("below " + format_number(kSiliconShortFitLongestUm) + " µm its n and k formulas were fitted at " +
                    format_number(kSiliconShortFitLowestK) + "-" + format_number(kSiliconShortFitHighestK) +
                    " K (0-490 °C), this run reaches " + kelvin_range(t.short_wavelengths) + " there");
  if (t.long_wavelengths.outside(kSiliconLongFitLowestK, kSiliconLongFitHighestK))
    notes.push_back("from " + format_number(kSiliconLongFitShortestUm) + " µm its index formula was fitted at " +
                    format_number(kSiliconLongFitLowestK) + "-" + format_number(kSiliconLongFitHighestK) +
                    " K, this run reaches " + kelvin_range(t.long_wavelengths) + " there");
  if (t.hottest > kSiliconMeltingK)
    notes.push_back("silicon melts at " + format_number(kSiliconMeltingK) +
                    " K: the models describe solid silicon and may give NaN far above it");
  if (notes.empty()) return {};
  std::string text = std::string(material_name(material)) + ": temperature outside the models' range: ";
  for (std::size_t i = 0; i < notes.size(); ++i) text += (i ? "; " : "") + notes[i];
  return text + "; computed anyway";
}

// The first point where a dispersion's k = (x*c0 + c1)*x + c2 is negative, or -1.
template <class Points>
std::ptrdiff_t first_gain_point(const Dispersion& dispersion, const Points& points) {
  const auto& c = dispersion.k;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double x = points[i].wavelength_um;
    if ((x * c[0] + c[1]) * x + c[2] < 0.0) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// The first spectrum of a grid holds its wavelengths in list order.
std::ptrdiff_t first_gain_point(const Dispersion& dispersion, const Grid& grid) {
  if (grid.size() == 0) return -1;
  const auto& c = dispersion.k;
  const auto& wavelengths = grid.wavelengths_um();
  for (std::size_t i = 0; i < wavelengths.size(); ++i) {
    const double x = wavelengths[i];
    if ((x * c[0] + c[1]) * x + c[2] < 0.0) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

template <class Points>
std::string gain_warning(const std::string& what, const Dispersion& dispersion, const Points& points) {
  const std::ptrdiff_t i = first_gain_point(dispersion, points);
  if (i < 0) return {};
  const double x = points[static_cast<std::size_t>(i)].wavelength_um;
  const auto& c = dispersion.k;
  return what + ": k is negative (k = " + format_number((x * c[0] + c[1]) * x + c[2]) + " at " + format_number(x) +
         " µm), a gain medium that amplifies light: the general solver, which needs decaying waves, gives NaN "
         "wherever k < 0; the dll-substrate treatment computes it, where A may come out negative and R + T above 1";
}

std::string doping_text(const std::string& what) {
  return what + ": above " + format_number(kIncompleteIonisationLimitCm3) +
         " cm^-3 of dopants the carrier solver overestimates incomplete ionisation (its ionisation energies do "
         "not fall with concentration, so at 1e19 cm^-3 donors it leaves about 3.9e18 free electrons at 300 K, "
         "while phosphorus that dense is fully ionised); if the free-carrier concentrations are known, give them "
         "directly (electrons= and holes=)";
}

bool heavily_doped(const Doping& doping) {
  return doping.donors_cm3 > kIncompleteIonisationLimitCm3 || doping.acceptors_cm3 > kIncompleteIonisationLimitCm3;
}

bool computes_carriers(const Layer& layer) {
  return layer.material == Material::doped_silicon &&
         !(layer.doping.free_electrons_cm3 && layer.doping.free_holes_cm3) && heavily_doped(layer.doping);
}

template <class Points>
double longest_wavelength(const Points& points) {
  double longest = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i) longest = std::max(longest, points[i].wavelength_um);
  return longest;
}

double longest_wavelength(const Grid& grid) {
  // Checked wavelengths are positive: the start at 0 changes nothing.
  if (grid.size() == 0) return 0.0;
  return std::max(0.0, detail::min_max(grid.wavelengths_um()).second);
}

template <class Points>
std::string wavelength_unit_warning(const Points& points) {
  const double longest = longest_wavelength(points);
  if (!(longest > kLongestLikelyWavelengthUm)) return {};
  return "wavelengths are in µm: " + format_number(longest) + " µm lies in the far infrared (if " +
         format_number(longest) + " nm was meant, that is " + format_number(longest / 1000.0) + " µm)";
}

std::string layer_name(const Stack& stack, std::size_t i) {
  return "layer " + std::to_string(i) + " (" + describe_layer(stack.layers[i]) + ")";
}

}  // namespace

std::string end_medium_note(const Stack& stack) {
  const std::size_t count = stack.layers.size();
  if (count < 2) return {};
  const Layer& last = stack.layers[count - 1];
  if (last.thickness_um > 0.0) {
    const std::string d = format_number(last.thickness_um);
    return "the last layer, " + describe_layer(last) + ", is the exit medium: semi-infinite, its " + d +
           " µm are not used; end the stack with the medium behind it (| vacuum) to compute a " + d + " µm layer";
  }
  const Layer& first = stack.layers[0];
  if (first.thickness_um > 0.0)
    return "the first layer, " + describe_layer(first) + ", is the incidence medium: semi-infinite, its " +
           format_number(first.thickness_um) + " µm are not used";
  return {};
}

std::string stack_line(const Stack& stack) {
  const std::string note = end_medium_note(stack);
  return note.empty() ? to_line(stack) : to_line(stack) + " (" + note + ")";
}

namespace {

template <class Points>
std::vector<std::string> stack_advice(const Stack& stack, const Points& points) {
  std::vector<std::string> warnings;
  if (points.size() == 0) return warnings;
  const auto add = [&warnings](std::string text) {
    if (!text.empty()) warnings.push_back(std::move(text));
  };
  add(wavelength_unit_warning(points));
  for (std::size_t i = 1; i + 1 < stack.layers.size(); ++i) {
    const Layer& layer = stack.layers[i];
    if (layer.material == Material::nitride && layer.thickness_um > kThickestLikelyFilmUm) {
      add(layer_name(stack, i) + ": thicknesses are in µm, and a " + format_number(layer.thickness_um) +
          " µm nitride film is unusually thick (if " + format_number(layer.thickness_um) + " nm was meant, that is " +
          format_number(layer.thickness_um / 1000.0) + " µm)");
      break;
    }
  }
  add(end_medium_note(stack));
  const SiliconTemperatures t = silicon_temperatures(points);
  std::vector<Material> seen;
  for (const Layer& layer : stack.layers) {
    if (std::find(seen.begin(), seen.end(), layer.material) != seen.end()) continue;
    seen.push_back(layer.material);
    add(temperature_warning(layer.material, t));
  }
  for (std::size_t i = 1; i < stack.layers.size(); ++i) {
    if (stack.layers[i].material != Material::dispersion) continue;
    const std::string text = gain_warning(layer_name(stack, i), stack.layers[i].dispersion, points);
    if (!text.empty()) {
      add(text);
      break;
    }
  }
  for (std::size_t i = 1; i < stack.layers.size(); ++i) {
    if (computes_carriers(stack.layers[i])) {
      add(doping_text(layer_name(stack, i)));
      break;
    }
  }
  return warnings;
}

template <class Points>
std::vector<std::string> material_advice(const Layer& material, const Points& points) {
  std::vector<std::string> warnings;
  if (points.size() == 0) return warnings;
  const auto add = [&warnings](std::string text) {
    if (!text.empty()) warnings.push_back(std::move(text));
  };
  add(wavelength_unit_warning(points));
  add(temperature_warning(material.material, silicon_temperatures(points)));
  if (material.material == Material::dispersion)
    add(gain_warning(describe_layer(material, false), material.dispersion, points));
  if (computes_carriers(material)) add(doping_text(describe_layer(material, false)));
  return warnings;
}

}  // namespace

std::vector<std::string> advice_warnings(const Stack& stack, const Point* points, std::size_t count) {
  return stack_advice(stack, detail::PointArray{points, count});
}

std::vector<std::string> advice_warnings(const Stack& stack, const Grid& grid) { return stack_advice(stack, grid); }

std::vector<std::string> advice_warnings(const Layer& material, const Point* points, std::size_t count) {
  return material_advice(material, detail::PointArray{points, count});
}

std::vector<std::string> advice_warnings(const Layer& material, const Grid& grid) {
  return material_advice(material, grid);
}

std::vector<std::string> carrier_warnings(const CarrierPoint* points, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (points[i].donors_cm3 > kIncompleteIonisationLimitCm3 || points[i].acceptors_cm3 > kIncompleteIonisationLimitCm3)
      return {doping_text("carriers")};
  }
  return {};
}

}  // namespace kelvara::frontend
