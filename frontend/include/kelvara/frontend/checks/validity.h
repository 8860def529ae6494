// Warnings for points outside the ranges where the optical-constant models
// describe their materials (declared apart from the engine, which calls them,
// so that the checks need only points and stacks).
//
// Units: wavelength µm, temperature K.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kelvara/frontend/engine/points.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// Warnings for inputs outside the built-in models' validity, at most one per
// material: silicon and doped silicon outside their covered range (short
// side: non-physical n and k near the index formula's pole; long side: the
// lattice absorption table has ended), silica and nitride outside their n
// tables (n held at the end value, k 0 outside its table); the ranges are the
// core's (kelvara_material_coverage, kelvara_material_table_range).
// Then the advice of advice.h (unit slips, end media given a thickness,
// temperatures outside the silicon models' fitted ranges, k < 0, heavy doping).
// The values are computed all the same.
// With Extrapolation::hold, also one warning per data material whose range
// the points leave.
std::vector<std::string> validity_warnings(const Stack& stack, const Point* points, std::size_t count,
                                           Extrapolation extrapolate = Extrapolation::error);
std::vector<std::string> validity_warnings(const Layer& material, const Point* points, std::size_t count,
                                           Extrapolation extrapolate = Extrapolation::error);
// The same warnings for the points of a grid, made one at a time.
std::vector<std::string> validity_warnings(const Stack& stack, const Grid& grid,
                                           Extrapolation extrapolate = Extrapolation::error);
std::vector<std::string> validity_warnings(const Layer& material, const Grid& grid,
                                           Extrapolation extrapolate = Extrapolation::error);

}  // namespace kelvara::frontend
