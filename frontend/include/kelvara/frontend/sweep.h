// Value lists written on a command line, and grids built from them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvara/frontend/engine.h"

namespace kelvara::frontend {

// Largest number of values one list, and of points one grid, may hold.
inline constexpr std::size_t kMaxSweepPoints = 10'000'000;

// Comma-separated items, each a number or a range start:stop:step. A range
// holds start + i*step for i = 0, 1, ... while the value does not pass stop
// (stop is included when it lies on the step, within 1e-9 of a step). The step
// must be non-zero and point from start towards stop. Throws InputError naming
// `option` (e.g. "--wavelength"), also for more than kMaxSweepPoints values.
std::vector<double> parse_values(std::string_view text, std::string_view option);

// The same for at most `max_values` values (checked before a range is laid
// out).
std::vector<double> parse_values_at_most(std::string_view text, std::string_view option, std::size_t max_values);

// Every combination, temperature outermost, then angle, wavelength innermost
// (one spectrum after another). Throws InputError when it exceeds
// kMaxSweepPoints.
std::vector<Point> make_grid(const std::vector<double>& wavelengths_um, const std::vector<double>& angles_deg,
                             const std::vector<double>& temperatures_k);

}  // namespace kelvara::frontend
