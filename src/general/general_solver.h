// General layered solver: any number of coherent and incoherent layers with
// complex indices everywhere, evaluated on chunks of points side by side.
//
// Model (mixed coherent/incoherent multilayers, after Katsidis & Siapkas,
// Appl. Opt. 41, 3978 (2002), and Centurioni, Appl. Opt. 44, 7532 (2005)):
// the incidence medium, the exit medium and every incoherent layer split the
// stack into coherent groups. A group is an amplitude stack (2x2 transfer
// matrix of tangential-field amplitudes) whose end media are the incoherent
// layers on either side, with their complex indices. Powers add across each
// incoherent layer, attenuated per pass by exp(-2 Im(k_z) d).
//
// Units: wavelengths and thicknesses in micrometres, so that k0 d is a phase in
// radians; normal wave-vector components are carried divided by k0 (kappa =
// k_z / k0, dimensionless).
//
// The chunk kernel computes every lane with the same instruction sequence and
// no lane reads another, so that a point's results do not depend on the lane
// it occupies or on its neighbours.
#pragma once

#include <cstdint>

#include "general/lane_math.h"
#include "stack/layer_stack.h"

namespace kelvara {
namespace general {

// The shape of a stack, shared by every point of a call: layer count,
// incoherent flags (the end media count as incoherent) and thicknesses (um).
struct StackShape {
  int32_t count;
  bool incoherent[kMaxLayers];
  double thickness[kMaxLayers];  // 0 for the end media
};

// Builds the shape from the C arguments; false when they are out of contract
// (count outside 2..kMaxLayers, a null array, an inner coherence other than
// 0 or 1, an inner thickness negative or not finite).
bool make_shape(int32_t layer_count, const int32_t* coherence, const double* thickness, StackShape& shape);

// Inputs of one chunk, lane l of every array belonging to one point:
// relative permittivity eps_j = N_j^2 of each layer, the real index of the
// incidence medium n0 = Re(N_0), the squared tangential component
// beta2 = (n0 sin(theta))^2 (in units of k0^2) and the vacuum wavenumber
// k0 = 2 pi / wavelength (rad/um).
struct ChunkInput {
  double eps_re[kMaxLayers][kLanes];
  double eps_im[kMaxLayers][kLanes];
  double beta2[kLanes];
  double k0[kLanes];
};

// Which polarizations a chunk computes.
struct Polarizations {
  bool p;
  bool s;
};
Polarizations needed_polarizations(int32_t polarization);

// Reflectance and transmittance of each polarization (those not computed are
// left untouched).
struct ChunkOutput {
  double r_p[kLanes];
  double t_p[kLanes];
  double r_s[kLanes];
  double t_s[kLanes];
};

// The kernel, compiled for SSE2 (any x86-64 processor) and, where built
// (KELVARA_HAVE_AVX_KERNEL), for AVX and AVX-512F; all give the same bits.
// solve_chunk dispatches to the widest the processor has.
// squared_tangential: beta2[l] = (n0[l] sin(radians[l]))^2, the squared
// tangential component (in units of k0^2) of a wave at that angle in an
// incidence medium of real index n0.
enum class Kernel { sse2, avx, avx512 };
Kernel widest_kernel();
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out);
void squared_tangential(const double* n0, const double* radians, double* beta2);
namespace sse2 {
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out);
void squared_tangential(const double* n0, const double* radians, double* beta2);
}  // namespace sse2
namespace avx {
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out);
void squared_tangential(const double* n0, const double* radians, double* beta2);
}  // namespace avx
namespace avx512 {
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out);
void squared_tangential(const double* n0, const double* radians, double* beta2);
}  // namespace avx512

// R and T of the selector (1 = p, 2 = s, else the mean of the two powers).
inline double select(int32_t polarization, double p, double s) {
  if (polarization == 1) return p;
  if (polarization == 2) return s;
  return (p + s) * 0.5;
}

}  // namespace general
}  // namespace kelvara
