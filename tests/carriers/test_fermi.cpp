// Fermi-Dirac integral of order 1/2.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "carriers/fermi.h"

namespace kelvara {
namespace {

double above(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

// Reference: F(eta) = (2/sqrt(pi)) int_0^inf e^(1/2) / (1 + exp(e - eta)) de by
// Simpson's rule after the substitution e = t^2 (smooth integrand), cut where
// the occupation is below e^-60.
double fermi_integral_by_quadrature(double eta) {
  const double upper = std::sqrt(std::fmax(eta, 0.0) + 60.0);
  const int steps = 20000;
  const double h = upper / steps;
  double sum = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double t = i * h;
    const double f = 2.0 * t * t / (1.0 + std::exp(t * t - eta));
    sum += f * (i == 0 || i == steps ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0));
  }
  return 2.0 / std::sqrt(M_PI) * sum * h / 3.0;
}

// The closed form follows the integral to 1.6 % everywhere and far better in
// the Boltzmann and the strongly degenerate tails.
TEST(FermiHalfIntegral, FollowsTheIntegral) {
  const struct {
    double eta, relative_tolerance;
  } cases[] = {
      {-20.0, 1e-8}, {-10.0, 3e-5}, {-5.0, 3e-3}, {-2.0, 0.006}, {0.0, 0.007}, {0.5, 0.015}, {0.9, 0.003},
      {1.2, 0.007},  {2.0, 0.015},  {5.0, 0.003}, {10.0, 2e-4},  {20.0, 1e-5}, {50.0, 1e-6},
  };
  for (const auto& c : cases) {
    const double reference = fermi_integral_by_quadrature(c.eta);
    EXPECT_NEAR(fermi_half_integral(c.eta), reference, c.relative_tolerance * reference) << "eta = " << c.eta;
  }
}

TEST(FermiHalfIntegral, ExactValues) {
  EXPECT_EQ(fermi_half_integral(-5.0), std::exp(-5.0));
  EXPECT_EQ(fermi_half_integral(-50.0), std::exp(-50.0));
  EXPECT_NEAR(fermi_half_integral(0.0), 0.76, 1e-15);  // 1 - 0.3 + 0.06
  // Far below the band edge e^eta underflows smoothly to zero.
  EXPECT_EQ(fermi_half_integral(-800.0), 0.0);
  EXPECT_EQ(fermi_half_integral(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_TRUE(std::isnan(fermi_half_integral(std::numeric_limits<double>::quiet_NaN())));
}

// Each bound belongs to the branch below it; the branches do not join, so the
// value jumps at each bound: down at -5, up at 0.7, 1.1 and 1.3.
TEST(FermiHalfIntegral, JumpsAtTheBranchBounds) {
  EXPECT_LT(fermi_half_integral(above(-5.0)), fermi_half_integral(-5.0));
  EXPECT_NEAR(fermi_half_integral(above(-5.0)) / fermi_half_integral(-5.0), 1.0 - 0.3 * std::exp(-5.0), 1e-4);
  const struct {
    double bound, value_at, value_above;
  } cases[] = {
      // The two neighbouring branch formulas at the bound, evaluated in
      // Python: e^.7 - .3 e^1.4 + .06 e^2.1 | e^.7 / (1 + .27 e^.7);
      // rational | (4/3) 1.1^1.5 / sqrt(pi) (1 + 1.15 / 1.1^2);
      // the same with 1.15 | with pi^2/8 at 1.3.
      {0.7, 1.2871629121711334, 1.3044862653303662},
      {1.1, 1.658729415028312, 1.6926979204338846},
      {1.3, 1.8737449015927332, 1.928967957606168},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(fermi_half_integral(c.bound), c.value_at, 1e-14) << c.bound;
    EXPECT_NEAR(fermi_half_integral(above(c.bound)), c.value_above, 1e-14) << c.bound;
  }
}

}  // namespace
}  // namespace kelvara
