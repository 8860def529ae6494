// Reflectance and transmittance of a coherent film stack by 2x2 transfer
// matrices: the film solver of the incoherent treatment.
#pragma once

#include <cstdint>

#include "complex/complex.h"

namespace kelvara {

// Media 0 .. count-1: medium 0 is the incidence medium, medium count-1 the exit
// medium, 1 <= count <= kMaxLayers (not checked here).
//   thickness    of each medium, in the length unit of `wavelength`
//   index        complex refractive index N = n + i*k of each medium
//   wavelength   vacuum wavelength
//   angle        angle of incidence in medium 0, degrees from the normal
//   out          receives R, T, A = (1 - T) - R
//   polarization 1 = p (TM), 2 = s (TE), other = mean of the two
// Medium 0 is taken as non-absorbing; with an absorbing medium 0 at oblique
// incidence the outputs leave the physical range and are written as they are.
void film_stack_rt(int32_t count, const double* thickness, const Complex* index, double wavelength, double angle,
                   double* out, int32_t polarization);

}  // namespace kelvara
