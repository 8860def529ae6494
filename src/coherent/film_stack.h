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
// Medium 0 may absorb: the Snell invariant is formed from the real part of its
// index, and its full index enters its own cosine and the power normalisation.
// The propagation matrix of medium 0 is part of the product, so a nonzero
// thickness of an absorbing medium 0 attenuates R and T.
void film_stack_rt(int32_t count, const double* thickness, const Complex* index, double wavelength, double angle,
                   double* out, int32_t polarization);

// Both polarizations from one evaluation (the two share the cosines and
// propagation matrices): out_p receives R, T, A for p, out_s for s, each the
// triple film_stack_rt gives for polarization 1 and 2.
void film_stack_rt_both(int32_t count, const double* thickness, const Complex* index, double wavelength, double angle,
                        double* out_p, double* out_s);

// The same from what does not depend on the angle, prepared by the caller (so
// that stacks sharing media, or one stack at many angles, prepare it once):
// index_divisor[j] = divisor(index[j]), and sine = sin(angle in radians) with
// the angle turned into radians as angle * kDegreesToRadians.
void film_stack_rt_both_prepared(int32_t count, const double* thickness, const Complex* index,
                                 const Divisor* index_divisor, double wavelength, double sine, double* out_p,
                                 double* out_s);

// Several film stacks of one evaluation at once, each with the results it
// gives alone (film_stack_rt_both_prepared); their independent work runs side
// by side. At most kMaxFilmStacks stacks of at most kMaxLayers media each.
constexpr int32_t kMaxFilmStacks = 3;

struct FilmStackInput {
  int32_t count;
  const double* thickness;
  const Complex* index;
  const Divisor* index_divisor;
  double sine;
  double* out_p;
  double* out_s;
};

void film_stacks_rt_both_prepared(int32_t stack_count, const FilmStackInput* stacks, double wavelength);

}  // namespace kelvara
