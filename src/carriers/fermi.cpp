// Fermi-Dirac integral of order 1/2,
//   F(eta) = (2 / sqrt(pi)) * integral_0^inf e^(1/2) / (1 + exp(e - eta)) de,
// normalised so that F(eta) -> e^eta for strongly negative eta, by a
// closed-form five-branch approximation: Boltzmann limit, a three-term series
// in e^eta, a rational form around eta ~ 1, and the degenerate
// (4/3) eta^1.5 / sqrt(pi) law with a Sommerfeld-type correction. The branches
// are not blended: F jumps slightly at each bound.
#include "carriers/fermi.h"

#include <cmath>

namespace kelvara {

namespace {

// (4/3) eta^1.5 / sqrt(pi) * (1 + coefficient / eta^2), the degenerate limit
// with its first correction; the correction divides by eta twice.
double degenerate_fermi_integral(double eta, double coefficient) {
  const double leading = (1.3333333333333333 * std::pow(eta, 1.5)) / std::sqrt(3.141592653589793);
  return leading * (coefficient / eta / eta + 1.0);
}

}  // namespace

double fermi_half_integral(double eta) {
  // Each bound belongs to the branch below it.
  if (eta <= -5.0) return std::exp(eta);
  if (eta <= 0.7) {
    return (std::exp(eta) - 0.3 * std::exp(eta + eta)) + 0.06 * std::exp(3.0 * eta);
  }
  if (eta <= 1.1) {
    const double e = std::exp(eta);
    return e / (1.0 + 0.27 * e);
  }
  // The narrow band up to 1.3 uses 1.15 in place of pi^2/8.
  if (eta <= 1.3) return degenerate_fermi_integral(eta, 1.15);
  return degenerate_fermi_integral(eta, 1.2337005501361697);  // pi^2 / 8
}

}  // namespace kelvara
