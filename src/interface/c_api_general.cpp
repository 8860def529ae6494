// C API of the general layered solver: batches of points cut into chunks of
// kLanes points on the stack. A chunk's unused lanes repeat one of its points,
// so that every point is computed by the same instructions whatever the batch.
// Points outside the contract enter the chunk as vacuum (harmless values) and
// receive NaN. No exception leaves these functions; should one arise, the
// results of the call are NaN.
#include <cmath>
#include <cstdint>
#include <limits>

#include "general/general_solver.h"
#include "hemispherical/general_hemispherical.h"
#include "kelvara/kelvara.h"

namespace {

using kelvara::general::ChunkInput;
using kelvara::general::ChunkOutput;
using kelvara::general::kLanes;
using kelvara::general::StackShape;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using kelvara::kDegreesToRadians;
using kelvara::kTwoPi;

void write_if(double* out, int64_t i, double value) {
  if (out != nullptr) out[i] = value;
}

void fill_nan(int64_t point_count, double* a, double* b, double* c) {
  for (int64_t i = 0; i < point_count; ++i) {
    write_if(a, i, kNaN);
    write_if(b, i, kNaN);
    write_if(c, i, kNaN);
  }
}

// The per-point part of the contract: finite n >= 0 and k >= 0 for every
// layer and a finite wavelength > 0 (NaN fails every comparison).
bool point_indices_valid(int32_t layer_count, const double* n, const double* k, double wavelength) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (!(wavelength > 0.0 && wavelength < kInfinity)) return false;
  bool valid = true;
  for (int32_t j = 0; j < layer_count; ++j) {
    valid = valid && n[j] >= 0.0 && n[j] < kInfinity && k[j] >= 0.0 && k[j] < kInfinity;
  }
  return valid;
}

// eps = N^2 = (n^2 - k^2) + i 2nk.
double permittivity_re(double n, double k) { return n * n - k * k; }
double permittivity_im(double n, double k) { return 2.0 * (n * k); }

// Lane l of a chunk: the point's permittivities and wavenumber; a point
// outside the contract enters as vacuum at 1 um.
void load_lane(ChunkInput& in, int32_t l, int32_t layer_count, const double* n, const double* k, double wavelength,
               bool valid) {
  if (!valid) {
    for (int32_t j = 0; j < layer_count; ++j) {
      in.eps_re[j][l] = 1.0;
      in.eps_im[j][l] = 0.0;
    }
    in.k0[l] = kTwoPi;
    return;
  }
  for (int32_t j = 0; j < layer_count; ++j) {
    in.eps_re[j][l] = permittivity_re(n[j], k[j]);
    in.eps_im[j][l] = permittivity_im(n[j], k[j]);
  }
  in.k0[l] = kTwoPi / wavelength;
}

void general_rta(const StackShape& shape, int64_t point_count, const double* n, const double* k,
                 const double* wavelength, const double* angle, int32_t polarization, double* R, double* T, double* A) {
  const int32_t layers = shape.count;
  const kelvara::general::Polarizations which = kelvara::general::needed_polarizations(polarization);
  ChunkInput in;
  ChunkOutput out;
  bool valid[kLanes];
  for (int64_t start = 0; start < point_count; start += kLanes) {
    const int64_t remaining = point_count - start;
    const int32_t used = remaining < kLanes ? static_cast<int32_t>(remaining) : kLanes;
    double radians[kLanes];
    double n0[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) {
      const int64_t p = start + (l < used ? l : used - 1);
      const double* np = n + p * layers;
      const double* kp = k + p * layers;
      valid[l] = point_indices_valid(layers, np, kp, wavelength[p]) && angle[p] >= 0.0 && angle[p] < 90.0;
      load_lane(in, l, layers, np, kp, wavelength[p], valid[l]);
      radians[l] = valid[l] ? angle[p] * kDegreesToRadians : 0.0;
      n0[l] = valid[l] ? np[0] : 1.0;
    }
    // The tangential component k0 Re(N_0) sin(theta), in units of k0.
    kelvara::general::squared_tangential(n0, radians, in.beta2);
    kelvara::general::solve_chunk(shape, in, which, out);
    for (int32_t l = 0; l < used; ++l) {
      const int64_t p = start + l;
      if (!valid[l]) {
        write_if(R, p, kNaN);
        write_if(T, p, kNaN);
        write_if(A, p, kNaN);
        continue;
      }
      const double r = !which.s ? out.r_p[l] : (!which.p ? out.r_s[l] : (out.r_p[l] + out.r_s[l]) * 0.5);
      const double t = !which.s ? out.t_p[l] : (!which.p ? out.t_s[l] : (out.t_p[l] + out.t_s[l]) * 0.5);
      write_if(R, p, r);
      write_if(T, p, t);
      write_if(A, p, (1.0 - r) - t);
    }
  }
}

void general_hemi(const StackShape& shape, int64_t point_count, const double* n, const double* k,
                  const double* wavelength, int32_t polarization, double tolerance, double* absorptance,
                  double* one_minus_reflectance) {
  const int32_t layers = shape.count;
  const double tol = (tolerance > 0.0) ? tolerance : kelvara::general::kDefaultHemiTolerance;
  for (int64_t p = 0; p < point_count; ++p) {
    const double* np = n + p * layers;
    const double* kp = k + p * layers;
    if (!point_indices_valid(layers, np, kp, wavelength[p])) {
      write_if(absorptance, p, kNaN);
      write_if(one_minus_reflectance, p, kNaN);
      continue;
    }
    double eps_re[kelvara::kMaxLayers];
    double eps_im[kelvara::kMaxLayers];
    for (int32_t j = 0; j < layers; ++j) {
      eps_re[j] = permittivity_re(np[j], kp[j]);
      eps_im[j] = permittivity_im(np[j], kp[j]);
    }
    kelvara::general::hemispherical_values(shape, eps_re, eps_im, np[0], wavelength[p], polarization, tol,
                                           absorptance == nullptr ? nullptr : absorptance + p,
                                           one_minus_reflectance == nullptr ? nullptr : one_minus_reflectance + p);
  }
}

}  // namespace

extern "C" {

KELVARA_API void kelvara_general_rta(int32_t layer_count, const int32_t* coherence, const double* thickness,
                                     int64_t point_count, const double* n, const double* k, const double* wavelength,
                                     const double* angle, int32_t polarization, double* R, double* T, double* A) {
  if (point_count <= 0) return;
  try {
    StackShape shape;
    if (!kelvara::general::make_shape(layer_count, coherence, thickness, shape) || n == nullptr || k == nullptr ||
        wavelength == nullptr || angle == nullptr) {
      fill_nan(point_count, R, T, A);
      return;
    }
    general_rta(shape, point_count, n, k, wavelength, angle, polarization, R, T, A);
  } catch (...) {
    fill_nan(point_count, R, T, A);
  }
}

KELVARA_API void kelvara_general_hemi(int32_t layer_count, const int32_t* coherence, const double* thickness,
                                      int64_t point_count, const double* n, const double* k, const double* wavelength,
                                      int32_t polarization, double tolerance, double* absorptance,
                                      double* one_minus_reflectance) {
  if (point_count <= 0) return;
  try {
    StackShape shape;
    if (!kelvara::general::make_shape(layer_count, coherence, thickness, shape) || n == nullptr || k == nullptr ||
        wavelength == nullptr) {
      fill_nan(point_count, absorptance, one_minus_reflectance, nullptr);
      return;
    }
    general_hemi(shape, point_count, n, k, wavelength, polarization, tolerance, absorptance, one_minus_reflectance);
  } catch (...) {
    fill_nan(point_count, absorptance, one_minus_reflectance, nullptr);
  }
}

}  // extern "C"
