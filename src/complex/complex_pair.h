// Two independent complex numbers side by side (lane 0 and lane 1), for two
// computations that run the same arithmetic on different values (the p and s
// polarizations). Every operation is the one of complex.h applied to each
// lane, operands in the same order, so each lane has exactly the bits the
// Complex operation gives; where the target has packed doubles one packed
// instruction serves both lanes.
#pragma once

#include "complex/complex.h"

namespace kelvara {

#if defined(KELVARA_PACKED_DOUBLES)

struct ComplexPair {
  __m128d re;  // real parts of lane 0 and lane 1
  __m128d im;
};

inline ComplexPair pair_of(const Complex& a, const Complex& b) {
  return ComplexPair{_mm_set_pd(b.re, a.re), _mm_set_pd(b.im, a.im)};
}
inline ComplexPair pair_of(const Complex& a) { return ComplexPair{_mm_set1_pd(a.re), _mm_set1_pd(a.im)}; }
inline Complex lane0(const ComplexPair& z) { return Complex(_mm_cvtsd_f64(z.re), _mm_cvtsd_f64(z.im)); }
inline Complex lane1(const ComplexPair& z) {
  return Complex(_mm_cvtsd_f64(_mm_unpackhi_pd(z.re, z.re)), _mm_cvtsd_f64(_mm_unpackhi_pd(z.im, z.im)));
}

// As Complex: (w.re + z.re) + i (w.im + z.im).
inline ComplexPair operator+(const ComplexPair& z, const ComplexPair& w) {
  return ComplexPair{_mm_add_pd(w.re, z.re), _mm_add_pd(w.im, z.im)};
}
// As Complex: (w.re z.re - w.im z.im) + i (w.im z.re + w.re z.im).
inline ComplexPair operator*(const ComplexPair& z, const ComplexPair& w) {
  return ComplexPair{_mm_sub_pd(_mm_mul_pd(w.re, z.re), _mm_mul_pd(w.im, z.im)),
                     _mm_add_pd(_mm_mul_pd(w.im, z.re), _mm_mul_pd(w.re, z.im))};
}

#else

struct ComplexPair {
  Complex lane[2];
};

inline ComplexPair pair_of(const Complex& a, const Complex& b) { return ComplexPair{{a, b}}; }
inline ComplexPair pair_of(const Complex& a) { return ComplexPair{{a, a}}; }
inline Complex lane0(const ComplexPair& z) { return z.lane[0]; }
inline Complex lane1(const ComplexPair& z) { return z.lane[1]; }
inline ComplexPair operator+(const ComplexPair& z, const ComplexPair& w) {
  return ComplexPair{{z.lane[0] + w.lane[0], z.lane[1] + w.lane[1]}};
}
inline ComplexPair operator*(const ComplexPair& z, const ComplexPair& w) {
  return ComplexPair{{z.lane[0] * w.lane[0], z.lane[1] * w.lane[1]}};
}

#endif

}  // namespace kelvara
