// Elementary functions on the lanes of a chunk (see the header).
#include "general/lane_math.h"

#include <cmath>

#if defined(KELVARA_HAVE_SLEEF)
#include <emmintrin.h>
#include <sleef.h>
#endif

namespace kelvara {
namespace general {

static_assert(kLanes % 2 == 0, "chunks are processed two lanes at a time");

#if defined(KELVARA_HAVE_SLEEF)

void exp_lanes(const double* x, double* y) {
  for (int32_t l = 0; l < kLanes; l += 2) _mm_storeu_pd(y + l, Sleef_cinz_expd2_u10sse2(_mm_loadu_pd(x + l)));
}

void sincos_lanes(const double* x, double* s, double* c) {
  for (int32_t l = 0; l < kLanes; l += 2) {
    const Sleef___m128d_2 both = Sleef_cinz_sincosd2_u35sse2(_mm_loadu_pd(x + l));
    _mm_storeu_pd(s + l, both.x);
    _mm_storeu_pd(c + l, both.y);
  }
}

void sin_lanes(const double* x, double* s) {
  for (int32_t l = 0; l < kLanes; l += 2) _mm_storeu_pd(s + l, Sleef_cinz_sind2_u10sse2(_mm_loadu_pd(x + l)));
}

#else

void exp_lanes(const double* x, double* y) {
  for (int32_t l = 0; l < kLanes; ++l) y[l] = std::exp(x[l]);
}

void sincos_lanes(const double* x, double* s, double* c) {
  for (int32_t l = 0; l < kLanes; ++l) {
    s[l] = std::sin(x[l]);
    c[l] = std::cos(x[l]);
  }
}

void sin_lanes(const double* x, double* s) {
  for (int32_t l = 0; l < kLanes; ++l) s[l] = std::sin(x[l]);
}

#endif

}  // namespace general
}  // namespace kelvara
