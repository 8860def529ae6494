// Wavelengths (micrometres) the built-in materials' optical constants cover,
// and the switch points inside them where n or k changes formula or leaves a
// long table segment: the points an integral over wavelength must not
// straddle.
#pragma once

#include <cstdint>

namespace kelvara {

inline constexpr int32_t kMaxSwitchPoints = 8;

struct MaterialCoverage {
  double shortest;                         // 0: no lower limit
  double longest;                          // +infinity: no upper limit
  int32_t count;                           // switch points in use
  double switch_points[kMaxSwitchPoints];  // ascending, inside (shortest, longest)
};

// Coverage of a material code; vacuum, the user dispersion and unknown codes
// cover every wavelength without switch points.
MaterialCoverage material_coverage(int32_t material_code);

// The nodes of a built-in material's n and k tables inside [shortest,
// longest] (µm) where the interpolated n or k kinks or steps (a node between
// two segments of one slope is no kink), ascending, each once. The tables do
// not depend on temperature. Writes the first `capacity` of them to out (when
// not null) and returns how many there are; none for materials without
// tables. Allocates nothing.
int32_t material_nodes(int32_t material_code, double shortest, double longest, double* out, int32_t capacity);

// Most switch points material_switch_points_at reports for any material.
inline constexpr int32_t kMaxTemperatureSwitchPoints = 6;

// The switch points of a material's optical constants that move with
// temperature (K), inside its covered range (µm), ascending: for silicon and
// doped silicon the thresholds of band-gap absorption beyond the
// short-wavelength fit of k (silicon_absorption_thresholds,
// doped_silicon_absorption_thresholds). Writes the first
// `capacity` of them to out (when not null) and returns how many there are;
// none for the other materials; -1 (nothing written) for a temperature that
// is not positive and finite. Allocates nothing.
int32_t material_switch_points_at(int32_t material_code, double temperature, double* out, int32_t capacity);

}  // namespace kelvara
