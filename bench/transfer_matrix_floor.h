// The floor of any transfer-matrix code: a lean std::complex<double> 2x2
// characteristic-matrix (Abeles) kernel, both polarizations sharing the
// cosines and the phase exponentials. It serves only as a yardstick.
// Indices N = n + ik (k >= 0 absorbs), so a layer's characteristic matrix is
// [[cos d, -i sin d / eta], [-i eta sin d, cos d]] with eta = N cos (s) or
// N / cos (p) and d = 2 pi N cos(theta) thickness / wavelength.
#pragma once

#include <complex>

namespace kelvara_bench {

struct FloorPowers {
  double rp, tp, rs, ts;
};

// Media 0 .. count-1 (count <= 50), thickness in um, angle in degrees in medium 0.
FloorPowers transfer_matrix_floor(int count, const std::complex<double>* index, const double* thickness,
                                  double wavelength, double angle);

// Incoherent substrate S: front, reversed front and back stacks through the
// kernel above, and the sum of the passes through the substrate; returns the
// mean R and T of p and s.
void incoherent_floor(int count, const std::complex<double>* index, const double* thickness, int substrate,
                      double wavelength, double angle, double* rt);

}  // namespace kelvara_bench
