// Covered wavelength ranges and switch points of the built-in models (see
// coverage.h), as the core reports them (µm).
#include "kelvara/frontend/materials/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kelvara/kelvara.h"

namespace kelvara::frontend {

namespace {

constexpr double kInfinity = HUGE_VAL;

}  // namespace

Interval table_span(int32_t material_code, int32_t quantity) {
  Interval span{0.0, 0.0};
  kelvara_material_table_range(material_code, quantity, &span.low, &span.high);
  return span;
}

SpectralCoverage spectral_coverage(Material material) {
  SpectralCoverage c;
  if (material == Material::data) {  // see the Layer form
    c.longest_um = kInfinity;
    return c;
  }
  double points[KELVARA_MAX_SWITCH_POINTS];
  const int32_t count = kelvara_material_coverage(static_cast<int32_t>(material), &c.shortest_um, &c.longest_um, points,
                                                  KELVARA_MAX_SWITCH_POINTS);
  c.breakpoints_um.assign(points, points + std::min<int32_t>(count, KELVARA_MAX_SWITCH_POINTS));
  const int32_t code = static_cast<int32_t>(material);
  const int32_t nodes = kelvara_material_nodes(code, c.shortest_um, c.longest_um, nullptr, 0);
  if (nodes > 0) {
    c.nodes_um.resize(static_cast<std::size_t>(nodes));
    kelvara_material_nodes(code, c.shortest_um, c.longest_um, c.nodes_um.data(), nodes);
  }
  if (material == Material::silicon || material == Material::doped_silicon)
    c.temperature_dependent_codes.push_back(code);
  return c;
}

std::vector<double> switch_points_at(const SpectralCoverage& coverage, double temperature_k) {
  std::vector<double> points = coverage.breakpoints_um;
  for (const int32_t code : coverage.temperature_dependent_codes) {
    double moving[KELVARA_MAX_TEMPERATURE_SWITCH_POINTS];
    const int32_t count =
        kelvara_material_switch_points_at(code, temperature_k, moving, KELVARA_MAX_TEMPERATURE_SWITCH_POINTS);
    for (int32_t i = 0; i < std::min<int32_t>(count, KELVARA_MAX_TEMPERATURE_SWITCH_POINTS); ++i)
      if (moving[i] > coverage.shortest_um && moving[i] < coverage.longest_um) points.push_back(moving[i]);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

std::optional<Interval> model_range(Material material) {
  if (material == Material::vacuum || material == Material::dispersion || material == Material::data) return {};
  const SpectralCoverage c = spectral_coverage(material);
  const bool open_ended = std::isinf(c.longest_um) && !c.breakpoints_um.empty();
  return Interval{c.shortest_um, open_ended ? c.breakpoints_um.back() : c.longest_um};
}

SpectralCoverage spectral_coverage(const Layer& layer) {
  if (layer.material != Material::data || !layer.data) return spectral_coverage(layer.material);
  SpectralCoverage c;
  const Interval range = layer.data->range();
  c.shortest_um = range.low;
  c.longest_um = range.high;
  c.breakpoints_um = layer.data->breakpoints();
  return c;
}

SpectralCoverage spectral_coverage(const Stack& stack) {
  SpectralCoverage total;
  total.shortest_um = 0.0;
  total.longest_um = kInfinity;
  std::vector<Material> seen;
  std::vector<double> points, nodes;
  for (const Layer& layer : stack.layers) {
    if (layer.material != Material::data) {
      if (std::find(seen.begin(), seen.end(), layer.material) != seen.end()) continue;
      seen.push_back(layer.material);
    }
    SpectralCoverage c = spectral_coverage(layer);
    total.shortest_um = std::max(total.shortest_um, c.shortest_um);
    total.longest_um = std::min(total.longest_um, c.longest_um);
    points.insert(points.end(), c.breakpoints_um.begin(), c.breakpoints_um.end());
    nodes.insert(nodes.end(), c.nodes_um.begin(), c.nodes_um.end());
    for (const int32_t code : c.temperature_dependent_codes)
      if (std::find(total.temperature_dependent_codes.begin(), total.temperature_dependent_codes.end(), code) ==
          total.temperature_dependent_codes.end())
        total.temperature_dependent_codes.push_back(code);
  }
  const auto inside = [&](std::vector<double>& from, std::vector<double>& to) {
    std::sort(from.begin(), from.end());
    from.erase(std::unique(from.begin(), from.end()), from.end());
    for (double p : from)
      if (p > total.shortest_um && p < total.longest_um) to.push_back(p);
  };
  inside(points, total.breakpoints_um);
  inside(nodes, total.nodes_um);
  return total;
}

bool temperature_independent(const Stack& stack) {
  for (const Layer& layer : stack.layers) {
    if (layer.material == Material::silicon || layer.material == Material::doped_silicon) return false;
    if (layer.material == Material::data && layer.data && (layer.data->is_series() || layer.data->model))
      return false;  // a temperature series, or a model of temperature
  }
  return true;
}

}  // namespace kelvara::frontend
