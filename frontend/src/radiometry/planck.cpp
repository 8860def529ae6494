// Planck's law and blackbody band fractions (see planck.h for the formulas and
// the sources of the constants).
#include "kelvara/frontend/radiometry/planck.h"

#include <cmath>

namespace kelvara::frontend::planck {

namespace {

constexpr double kPi = 3.141592653589793;

// Coefficients b_m of t/(e^t - 1) = sum_m b_m t^m for m = 0..kTerms-1:
// b_0 = 1, b_1 = -1/2, odd m > 1 vanish, and for even m = 2j
// b_2j = (-1)^(j+1) 2 zeta(2j) / (2 pi)^(2j). The series converges for
// |t| < 2 pi; at t < 2 its terms fall below 1e-17 of the first by m = 40.
constexpr int kTerms = 42;

struct SeriesCoefficients {
  double b[kTerms];
  SeriesCoefficients() {
    b[0] = 1.0;
    b[1] = -0.5;
    for (int m = 2; m < kTerms; ++m) {
      if (m % 2 == 1) {
        b[m] = 0.0;
        continue;
      }
      // zeta(m): 199 terms and the Euler-Maclaurin sum of the rest from 200.
      const double n = 200.0;
      double zeta = std::pow(n, 1 - m) / (m - 1) + 0.5 * std::pow(n, -m) + m / 12.0 * std::pow(n, -m - 1);
      for (int i = 199; i >= 1; --i) zeta += std::pow(static_cast<double>(i), -m);
      const double magnitude = 2.0 * zeta / std::pow(2.0 * kPi, m);
      b[m] = (m / 2) % 2 == 1 ? magnitude : -magnitude;
    }
  }
};

const SeriesCoefficients& coefficients() {
  static const SeriesCoefficients c;
  return c;
}

}  // namespace

double first_radiation_constant() { return 2.0 * kPlanck * kSpeedOfLight * kSpeedOfLight * 1e24; }

double second_radiation_constant() { return kPlanck * kSpeedOfLight / kBoltzmann * 1e6; }

double stefan_boltzmann() {
  const double k4 = kBoltzmann * kBoltzmann * kBoltzmann * kBoltzmann;
  return 2.0 * std::pow(kPi, 5) * k4 / (15.0 * kPlanck * kPlanck * kPlanck * kSpeedOfLight * kSpeedOfLight);
}

double spectral_radiance(double wavelength_um, double temperature_k) {
  static const double c1 = first_radiation_constant();
  static const double c2 = second_radiation_constant();
  const double x = c2 / (wavelength_um * temperature_k);
  const double l2 = wavelength_um * wavelength_um;
  return c1 / (l2 * l2 * wavelength_um) / std::expm1(x);
}

double spectral_radiance_derivative(double wavelength_um, double temperature_k) {
  static const double c2 = second_radiation_constant();
  const double x = c2 / (wavelength_um * temperature_k);
  if (x > 700.0) return 0.0;
  // dB/dT = B * x e^x / (e^x - 1) / T
  const double e = std::exp(x);
  return spectral_radiance(wavelength_um, temperature_k) * x * (e / std::expm1(x)) / temperature_k;
}

double total_radiance(double temperature_k) {
  const double t2 = temperature_k * temperature_k;
  return stefan_boltzmann() * t2 * t2 / kPi;
}

double band_fraction(double wavelength_temperature_umk) {
  if (!(wavelength_temperature_umk > 0.0)) return 0.0;
  if (std::isinf(wavelength_temperature_umk)) return 1.0;
  static const double c2 = second_radiation_constant();
  const double x = c2 / wavelength_temperature_umk;
  const double norm = 15.0 / (kPi * kPi * kPi * kPi);
  if (x >= 2.0) {
    double sum = 0.0;
    for (int n = 1; n < 400; ++n) {
      const double dn = n;
      const double e = std::exp(-dn * x);
      const double term = e / dn * (((x + 3.0 / dn) * x + 6.0 / (dn * dn)) * x + 6.0 / (dn * dn * dn));
      sum += term;
      if (term < 1e-18 * sum) break;
    }
    return norm * sum;
  }
  // Integral of t^3/(e^t - 1) from 0 to x, term by term.
  const SeriesCoefficients& c = coefficients();
  double sum = 0.0;
  for (int m = kTerms - 1; m >= 0; --m) sum += c.b[m] * std::pow(x, m + 3) / (m + 3);
  return 1.0 - norm * sum;
}

double band_radiance(double low_um, double high_um, double temperature_k) {
  return total_radiance(temperature_k) *
         (band_fraction(high_um * temperature_k) - band_fraction(low_um * temperature_k));
}

}  // namespace kelvara::frontend::planck
