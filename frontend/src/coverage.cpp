// Covered wavelength ranges and switch points of the built-in models (see
// coverage.h). The numbers are the models' own switch points, in µm.
#include "kelvara/frontend/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kelvara/kelvara.h"

namespace kelvara::frontend {

namespace {

constexpr double kInfinity = HUGE_VAL;

// Silicon: index formulas switch at 0.84 and 1.2 µm and the index is held from
// 14 µm; the extinction steps at 0.9 µm; the lattice table's span is the
// core's (table_span).
constexpr double kSiliconShortest = 0.4;

}  // namespace

Interval table_span(int32_t material_code, int32_t quantity) {
  Interval span{0.0, 0.0};
  kelvara_material_table_range(material_code, quantity, &span.low, &span.high);
  return span;
}

SpectralCoverage spectral_coverage(Material material) {
  SpectralCoverage c;
  const Interval lattice = table_span(KELVARA_SILICON, KELVARA_EXTINCTION_COEFFICIENT);
  switch (material) {
    case Material::vacuum:
    case Material::dispersion:
      c.shortest_um = 0.0;
      c.longest_um = kInfinity;
      break;
    case Material::silicon:
      c.shortest_um = kSiliconShortest;
      c.longest_um = lattice.high;
      c.breakpoints_um = {0.84, 0.9, 1.2, lattice.low, 14.0};
      break;
    case Material::doped_silicon:
      c.shortest_um = kSiliconShortest;
      c.longest_um = lattice.high;
      c.breakpoints_um = {0.840000001, 0.90000001, 1.2000001, lattice.low, 14.0};
      break;
    case Material::silica: {
      const Interval n = table_span(KELVARA_FUSED_SILICA, KELVARA_REFRACTIVE_INDEX);
      c.shortest_um = n.low;
      c.longest_um = n.high;
      c.breakpoints_um = {3.636};
      break;
    }
    case Material::nitride: {
      const Interval n = table_span(KELVARA_SILICON_NITRIDE, KELVARA_REFRACTIVE_INDEX);
      const Interval k = table_span(KELVARA_SILICON_NITRIDE, KELVARA_EXTINCTION_COEFFICIENT);
      c.shortest_um = n.low;
      c.longest_um = kInfinity;
      c.breakpoints_um = {k.high, n.high};
      break;
    }
    case Material::data:  // see the Layer form
      c.shortest_um = 0.0;
      c.longest_um = kInfinity;
      break;
  }
  return c;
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
  std::vector<double> points;
  for (const Layer& layer : stack.layers) {
    if (layer.material != Material::data) {
      if (std::find(seen.begin(), seen.end(), layer.material) != seen.end()) continue;
      seen.push_back(layer.material);
    }
    SpectralCoverage c = spectral_coverage(layer);
    total.shortest_um = std::max(total.shortest_um, c.shortest_um);
    total.longest_um = std::min(total.longest_um, c.longest_um);
    points.insert(points.end(), c.breakpoints_um.begin(), c.breakpoints_um.end());
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  for (double p : points)
    if (p > total.shortest_um && p < total.longest_um) total.breakpoints_um.push_back(p);
  return total;
}

bool temperature_independent(const Stack& stack) {
  for (const Layer& layer : stack.layers) {
    if (layer.material == Material::silicon || layer.material == Material::doped_silicon) return false;
    if (layer.material == Material::data && layer.data && layer.data->is_series()) return false;
  }
  return true;
}

}  // namespace kelvara::frontend
