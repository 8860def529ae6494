// Complex square roots, divisors and moduli of many independent values at
// once, each value with exactly the bits the one-value operation of
// complex.h gives it. The work runs stage by stage over all values (every
// argument, then every modulus, ...), so that the math-library calls of one
// stage do not wait for one another: alone, each value's chain of calls
// waits on the previous call's result.
#pragma once

#include <cmath>
#include <cstdint>

#include "complex/complex.h"

namespace kelvara {

// z[i] = sqrt(z[i]) for i < count <= Max.
template <int32_t Max>
void sqrt_each(int32_t count, Complex* z) {
  double theta[Max];
  double r[Max];
  for (int32_t i = 0; i < count; ++i) theta[i] = arg(z[i]);
  for (int32_t i = 0; i < count; ++i) r[i] = std::sqrt(modulus_at(z[i], theta[i]));
  for (int32_t i = 0; i < count; ++i) {
    const double h = theta[i] * 0.5;
    const Complex e = cos_i_sin(h);
    z[i] = r[i] * e;
  }
}

// out(i, divisor(w[i])) for i < count <= Max.
template <int32_t Max, typename Out>
void divisor_each(int32_t count, const Complex* w, Out out) {
  double theta[Max];
  double m[Max];
  for (int32_t i = 0; i < count; ++i) theta[i] = arg(w[i]);
  for (int32_t i = 0; i < count; ++i) m[i] = modulus_at(w[i], theta[i]);
  for (int32_t i = 0; i < count; ++i) out(i, Divisor{conj(w[i]) / m[i], m[i]});
}

// out[i] = modulus(z[i]) for i < count <= Max.
template <int32_t Max>
void modulus_each(int32_t count, const Complex* z, double* out) {
  double theta[Max];
  for (int32_t i = 0; i < count; ++i) theta[i] = arg(z[i]);
  for (int32_t i = 0; i < count; ++i) out[i] = modulus_at(z[i], theta[i]);
}

}  // namespace kelvara
