// General layered solver: the stack's shape and the dispatch of chunks to
// the kernel compiled for the widest instruction set the processor has (the
// kernels give the same bits; see chunk_kernel.inc).
#include "general/general_solver.h"

#include <cmath>

namespace kelvara {
namespace general {

bool make_shape(int32_t layer_count, const int32_t* coherence, const double* thickness, StackShape& shape) {
  if (layer_count < 2 || layer_count > kMaxLayers || coherence == nullptr || thickness == nullptr) return false;
  shape.count = layer_count;
  for (int32_t j = 0; j < layer_count; ++j) {
    const bool end = j == 0 || j == layer_count - 1;
    if (end) {
      shape.incoherent[j] = true;
      shape.thickness[j] = 0.0;
      continue;
    }
    if (coherence[j] != KELVARA_LAYER_COHERENT && coherence[j] != KELVARA_LAYER_INCOHERENT) return false;
    if (!(std::isfinite(thickness[j]) && thickness[j] >= 0.0)) return false;
    shape.incoherent[j] = coherence[j] == KELVARA_LAYER_INCOHERENT;
    shape.thickness[j] = thickness[j];
  }
  return true;
}

Polarizations needed_polarizations(int32_t polarization) { return Polarizations{polarization != 2, polarization != 1}; }

Kernel widest_kernel() {
#if defined(KELVARA_HAVE_AVX_KERNEL)
  // __builtin_cpu_supports checks the processor and that the operating
  // system saves the vector state.
  static const Kernel widest = __builtin_cpu_supports("avx512f") ? Kernel::avx512
                               : __builtin_cpu_supports("avx")   ? Kernel::avx
                                                                 : Kernel::sse2;
  return widest;
#else
  return Kernel::sse2;
#endif
}

#if !defined(KELVARA_HAVE_AVX_KERNEL)
// No AVX compilations in this build: the names stay, for the tests, and are
// the SSE2 kernel (widest_kernel() is sse2).
namespace avx {
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out) {
  sse2::solve_chunk(shape, in, which, out);
}
void squared_tangential(const double* n0, const double* radians, double* beta2) {
  sse2::squared_tangential(n0, radians, beta2);
}
}  // namespace avx
namespace avx512 {
void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out) {
  sse2::solve_chunk(shape, in, which, out);
}
void squared_tangential(const double* n0, const double* radians, double* beta2) {
  sse2::squared_tangential(n0, radians, beta2);
}
}  // namespace avx512
#endif

void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out) {
  switch (widest_kernel()) {
    case Kernel::avx512:
      avx512::solve_chunk(shape, in, which, out);
      return;
    case Kernel::avx:
      avx::solve_chunk(shape, in, which, out);
      return;
    case Kernel::sse2:
      break;
  }
  sse2::solve_chunk(shape, in, which, out);
}

void squared_tangential(const double* n0, const double* radians, double* beta2) {
  switch (widest_kernel()) {
    case Kernel::avx512:
      avx512::squared_tangential(n0, radians, beta2);
      return;
    case Kernel::avx:
      avx::squared_tangential(n0, radians, beta2);
      return;
    case Kernel::sse2:
      break;
  }
  sse2::squared_tangential(n0, radians, beta2);
}

}  // namespace general
}  // namespace kelvara
