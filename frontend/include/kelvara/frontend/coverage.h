// The wavelengths a stack's optical constants cover, and the wavelengths where
// they switch formula or table.
//
// An integral over wavelength (total emittance, a pyrometer's signal) needs to
// know both: beyond the covered range the constants are not data but a
// fallback (silicon's lattice absorption ends at 25 µm and contributes 0
// beyond; below 0.4 µm its index formula approaches a pole), and at a switch
// point the integrand has a step or a kink, where a quadrature rule must not
// straddle.
//
// This is the interface material sources answer; the built-in models answer
// it here, from the switch points of the core's models (units: µm).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvara/frontend/stack.h"

namespace kelvara::frontend {

struct SpectralCoverage {
  double shortest_um = 0.0;            // 0: no lower limit
  double longest_um = 0.0;             // +inf: no upper limit
  std::vector<double> breakpoints_um;  // ascending, inside (shortest, longest)
};

// The coverage of one material:
//   vacuum, dispersion: every wavelength, no switch points;
//   silicon: 0.4-25 µm (below 0.4 µm the index formula nears its pole at
//     0.34 µm; the lattice absorption table ends at 25 µm); switches at
//     0.84 and 1.2 µm (index: short formula, blend, long formula), 0.9 µm
//     (extinction: a step from the short-wavelength formula to the band-gap,
//     free-carrier and lattice terms), 5.882 µm (start of the lattice table)
//     and 14 µm (the index is held at its 14 µm value beyond);
//   doped silicon: the same range, with the switch points of its own model
//     (0.840000001, 0.90000001, 1.2000001, 5.882 and 14 µm);
//   silica: 0.30215-25 µm (its n and k tables), a switch at 3.636 µm (end of
//     the single straight k segment from 0.159 µm);
//   nitride: from 0.2066 µm, with switches at 0.2755 µm (end of the k table)
//     and 1.24 µm (end of the n table). Beyond 1.24 µm n is held at 1.998 and k
//     is 0: the model is a transparent film there, which counts as covered
//     (the validity warning of the run says so; its infrared absorption bands
//     are not in the model).
SpectralCoverage spectral_coverage(Material material);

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
