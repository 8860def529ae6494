// What the emittance integral and the pyrometry share inside the front end.
#pragma once

#include <string>

#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/emittance.h"

namespace kelvara::frontend::detail {

// int B(lambda, T) w(lambda) dlambda over [a, b] (b may be infinite when there
// is no response): the blackbody signal of a band.
double weighted_radiance(double a, double b, const Response* response, double temperature);

// The warning for a band that misses the wavelengths the stack's optical
// constants cover, saying what is done beyond them.
std::string outside_coverage(double low, double high, const SpectralCoverage& coverage, Beyond beyond);

}  // namespace kelvara::frontend::detail
