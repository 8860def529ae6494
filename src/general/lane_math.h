// Elementary functions on the lanes of a chunk of the general solver.
//
// Where SLEEF is available (KELVARA_HAVE_SLEEF), its SSE2 functions without
// fused multiply-add (the "cinz" variants) take two lanes at a time, with
// error bounds of 1.0 ulp (exp, sin) and 3.5 ulp (sincos, the films' phase
// factors, whose phase itself carries the rounding of k0 d kappa): one fixed instruction sequence on every x86-64
// processor, chosen at build time, not by the processor at run time. Elsewhere (the Windows cross-builds, where the
// general solver is not exported) the C library's functions take one lane at a time. Either way every lane runs the
// same code, so a point's result does not depend on its lane or its neighbours.
#pragma once

#include <cstdint>

namespace kelvara {
namespace general {

// Lanes of a chunk: a multiple of 8 (the widest vector, AVX-512, holds 8
// doubles), and more than one vector so that the independent lanes of a step
// overlap the latency of its square roots and divisions.
constexpr int32_t kLanes = 16;

// y[l] = e^x[l].
void exp_lanes(const double* x, double* y);
// s[l] = sin(x[l]), c[l] = cos(x[l]).
void sincos_lanes(const double* x, double* s, double* c);
// s[l] = sin(x[l]).
void sin_lanes(const double* x, double* s);

}  // namespace general
}  // namespace kelvara
