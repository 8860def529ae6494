// The wavelengths a stack's optical constants cover, and the wavelengths where
// they switch formula or table.
//
// An integral over wavelength (total emittance, a pyrometer's signal) needs to
// know both: beyond the covered range the constants are not data but a
// fallback (silicon's lattice absorption table ends and contributes 0 beyond;
// at its short end the index formula approaches a pole), and at a switch
// point the integrand has a step or a kink, where a quadrature rule must not
// straddle.
//
// This is the interface material sources answer; the built-in models answer
// it with what the core reports (kelvara_material_coverage; units: µm).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

struct SpectralCoverage {
  double shortest_um = 0.0;            // 0: no lower limit
  double longest_um = 0.0;             // +inf: no upper limit
  std::vector<double> breakpoints_um;  // ascending, inside (shortest, longest)
  // Kinks of n or k at the nodes of the built-in models' tables (ascending,
  // inside the range; kelvara_material_nodes). Too many to start an integral
  // with an interval between each two, they are where an interval that
  // straddles one is split when it needs refining.
  std::vector<double> nodes_um;
  // Built-in material codes whose switch points move with temperature
  // (kelvara_material_switch_points_at): switch_points_at asks them.
  std::vector<std::int32_t> temperature_dependent_codes;
};

// The switch points of a coverage at a temperature (K): breakpoints_um and
// those of its temperature_dependent_codes at that temperature (silicon's
// band-gap absorption thresholds), ascending, each once, inside the range.
std::vector<double> switch_points_at(const SpectralCoverage& coverage, double temperature_k);

// The coverage of one material: vacuum and dispersion every wavelength with
// no switch points; the built-in models the range and switch points of
// kelvara_material_coverage (include/kelvara/kelvara.h says what they are).
// Nitride has no upper limit: beyond its tables it is a transparent film
// (the validity warning of a run says so; its infrared absorption bands are
// not in the model).
SpectralCoverage spectral_coverage(Material material);

// The wavelengths (µm) a built-in model rests on, for listings: its covered
// range, ending for nitride (covered without an upper limit) where its tables
// end, at its last switch point. Nothing for vacuum, dispersion and data.
std::optional<Interval> model_range(Material material);

// The coverage of a layer: its built-in model's, or for a data material the
// range and breakpoints of its data (every table node and range end).
SpectralCoverage spectral_coverage(const Layer& layer);

// The coverage of a stack: the intersection of its layers' ranges, the union of
// their switch points (inside that range).
SpectralCoverage spectral_coverage(const Stack& stack);

// Wavelength span (µm) of the table behind one optical constant of a built-in
// material (code KELVARA_SILICON..., quantity KELVARA_REFRACTIVE_INDEX or
// KELVARA_EXTINCTION_COEFFICIENT), as the core reports it.
Interval table_span(std::int32_t material_code, std::int32_t quantity);

// True when no layer's optical constants depend on the temperature (vacuum,
// silica, nitride, dispersion, data materials other than temperature series):
// the spectral values of such a stack can be shared between temperatures.
bool temperature_independent(const Stack& stack);

}  // namespace kelvara::frontend
