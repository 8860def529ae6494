// The C API call that evaluates one point of a stack, given as the arrays of
// to_arrays: the one place where the engine and the parameterised engine pick
// the coherent or incoherent, plain or doped library function.
#pragma once

#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/engine.h"

namespace kelvara::frontend::detail {

// R, T and A at the point's wavelength, temperature and angle.
Rta stack_rta(const LayerArrays& arrays, const Point& point, Treatment treatment, Polarization polarization);

// Hemispherical absorptance and 1 - R of the opaque form at the point's
// wavelength and temperature (the point's angle is not used).
Hemispherical stack_hemispherical(const LayerArrays& arrays, const Point& point, Treatment treatment,
                                  Polarization polarization);

}  // namespace kelvara::frontend::detail
