// Hemispherical values with the general layered solver, adaptive in angle.
//
// The weight 2 sin(theta) cos(theta) d(theta) is du with u = sin^2(theta), so
// the hemispherical value of a quantity Q (absorptance or 1 - R) is the
// integral of Q over u from 0 to 1. Q has square-root branch points where the
// normal component of a layer vanishes for a lossless layer,
// n0^2 u = Re(eps_j), and at grazing incidence (u = 1); the range is split at
// those points, and on each piece [u1, u2] the map
// u = u1 + (u2 - u1) (1 - cos(pi s)) / 2, s in [0, 1], makes the integrand
// smooth at both ends. Each piece is integrated by adaptive Gauss-Kronrod
// (10/21 points, QUADPACK's error estimate), bisecting the piece with the
// largest error estimate until the estimates add up to no more than the
// tolerance. The quadrature is written here rather than taken from a library
// because its nodes are evaluated together, a chunk of lanes at a time, and
// on the stack (no heap).
#pragma once

#include <cstdint>

#include "general/general_solver.h"

namespace kelvara {
namespace general {

// Default absolute accuracy of a hemispherical value.
constexpr double kDefaultHemiTolerance = 1e-8;

// Hemispherical absorptance and 1 - R of one stack at one wavelength (um),
// eps[j] = N_j^2 given as eps_re / eps_im, n0 = Re(N_0). Either output may be
// null. tolerance > 0, absolute.
void hemispherical_values(const StackShape& shape, const double* eps_re, const double* eps_im, double n0,
                          double wavelength, int32_t polarization, double tolerance, double* absorptance,
                          double* one_minus_reflectance);

}  // namespace general
}  // namespace kelvara
