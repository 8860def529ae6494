// Dispersion formulas of the refractiveindex.info page format, and helpers the
// material readers share. Wavelength in µm; every formula gives n.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/frontend/materials/optical_data.h"

namespace kelvara::frontend::detail {

// Largest number of coefficients formula `type` (1..9) takes.
std::size_t formula_coefficient_limit(int type);

// n of formula `type` at wavelength_um; coefficients C1, C2, ... (missing
// ones are 0; a term whose multiplying coefficient is 0 adds nothing and is
// skipped, so that an unused term cannot turn 0/0 at its pole into NaN).
double dispersion_formula(int type, const std::vector<double>& c, double wavelength_um);

// Checks a table curve and sets its range and interpolation. Throws
// InputError(file, where(i) + ": problem").
void finish_table(Curve& curve, bool log_interpolated, const std::string& file,
                  const std::function<std::string(std::size_t)>& where, const char* quantity);

// The largest page of the optical-constants database is well under a
// megabyte; the bound keeps a device or a wrong path (a disk image) from
// being read until memory runs out.
inline constexpr std::size_t kMaxMaterialFileBytes = std::size_t{64} << 20;

// A material file's text (a regular file of at most kMaxMaterialFileBytes).
std::string read_text_file(const std::string& path, const char* what);

}  // namespace kelvara::frontend::detail
