// Carrier concentrations of doped silicon from charge neutrality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "carriers/carrier_concentration.h"
#include "kelvara/kelvara.h"

namespace kelvara {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Ionisation energy of phosphorus and boron in silicon, eV.
constexpr double kShallow = 0.045;

struct Carriers {
  double n, p;      // cm^-3
  std::string out;  // what the printing C function wrote to standard output
};

// The core solver, which writes nothing and returns its overrun reports, and
// the C function that prints one diagnostic per report: same bits, and the
// text the reports stand for.
Carriers solve(double nd, double na, double ed, double ea, double t) {
  double result[3] = {-7.0, -7.0, -7.0};
  testing::internal::CaptureStdout();
  const int reports = carrier_concentration(nd, na, ed, ea, t, result);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the core prints nothing";
  EXPECT_EQ(result[2], -7.0) << "only two elements are written";
  double printed[2];
  testing::internal::CaptureStdout();
  kelvara_carrier_concentration(nd, na, ed, ea, t, printed);
  Carriers c{result[0], result[1], testing::internal::GetCapturedStdout()};
  std::string expected;
  for (int i = 0; i < reports; ++i) expected += "\n-1";
  EXPECT_EQ(c.out, expected);
  EXPECT_EQ(std::memcmp(printed, result, sizeof printed), 0) << "same bits";
  return c;
}

// The model's valence-band effective density of states 2 (C_p kT / q)^1.5 in
// cm^-3, C_p = 0.3476907554978401 (hole density-of-states mass ~1.04 m0).
double valence_band_states(double t) {
  const double kt = 8.617343e-05 * t;
  return 2.0 * std::pow(0.3476907554978401 * kt / 1.60217653e-19, 1.5) * 1e-06;
}

// Examples of the model description at 300 K; nothing is written to stdout.
TEST(CarrierConcentration, RoomTemperatureExamples) {
  const struct {
    const char* what;
    double nd, n, n_tolerance, p, p_tolerance;
  } cases[] = {
      {"intrinsic", 0.0, 9.89e9, 0.005, 9.89e9, 0.005},
      {"N_D = 1e16", 1e16, 9.96e15, 0.002, 9.8e3, 0.005},
      // eta ~ -0.58: three-exponential branch; donors far from fully ionised.
      {"N_D = 1e20", 1e20, 1.36e19, 0.005, kNaN, 0.0},
  };
  for (const auto& c : cases) {
    const Carriers r = solve(c.nd, 0.0, kShallow, kShallow, 300.0);
    EXPECT_NEAR(r.n, c.n, c.n_tolerance * c.n) << c.what;
    if (!std::isnan(c.p)) {
      EXPECT_NEAR(r.p, c.p, c.p_tolerance * c.p) << c.what;
    }
    EXPECT_EQ(r.out, "") << c.what;
  }
  // Intrinsic: n and p agree to the resolution of the fine scan (1e-6 in eta).
  const Carriers intrinsic = solve(0.0, 0.0, kShallow, kShallow, 300.0);
  EXPECT_NEAR(intrinsic.n / intrinsic.p, 1.0, 2e-6);
}

// Measured intrinsic concentration of silicon (reference-data/si_ni_measured_vs_T.csv:
// Sproul & Green, J. Appl. Phys. 70, 846 (1991) and 73, 1214 (1993); Misiakos &
// Tsamakis, J. Appl. Phys. 74, 3293 (1993)). The model's band gap and
// density-of-states masses give n_i within 20 % from 150 K to 375 K.
TEST(CarrierConcentration, IntrinsicAgainstMeasuredData) {
  const struct {
    double t, ni;
  } measured[] = {{151.2, 0.465},  {200.3, 51000.0}, {250.3, 7.35e7},
                  {300.0, 9.97e9}, {350.0, 3.63e11}, {375.0, 1.56e12}};
  for (const auto& m : measured) {
    const Carriers r = solve(0.0, 0.0, kShallow, kShallow, m.t);
    EXPECT_NEAR(r.n, m.ni, 0.2 * m.ni) << m.t << " K";
  }
}

// n p = n_i^2 wherever both carriers are non-degenerate, and the charge
// balance closes to the resolution of the scan.
TEST(CarrierConcentration, MassActionAndNeutrality) {
  const Carriers intrinsic = solve(0.0, 0.0, kShallow, kShallow, 300.0);
  const double ni_squared = intrinsic.n * intrinsic.p;
  for (double nd : {1e14, 1e16, 1e17}) {
    const Carriers r = solve(nd, 0.0, kShallow, kShallow, 300.0);
    EXPECT_NEAR(r.n * r.p / ni_squared, 1.0, 1e-9) << nd;
    EXPECT_LE(r.n, nd);
    EXPECT_GT(r.n, 0.9 * nd);
  }
  // Compensated material: the net doping sets the majority carriers.
  const Carriers compensated = solve(2e16, 1e16, kShallow, kShallow, 300.0);
  EXPECT_NEAR(compensated.n, 1e16, 0.01e16);
}

// p-type silicon at 200 K: the Fermi level lies more than 50 kT below the
// conduction band, beyond the first scan range, and the search continues
// below it. Holes equal the ionised acceptors, nothing is written to stdout.
TEST(CarrierConcentration, AcceptorsAt200KellvinBeyondTheScanRange) {
  const double t = 200.0;
  const double na = 1e16;
  const Carriers r = solve(0.0, na, kShallow, kShallow, t);
  EXPECT_EQ(r.out, "");
  // Ionised acceptors N_A / (1 + 4 e^((E_A - E_F)/kT)), with E_F measured from
  // the valence band edge through p = N_v e^(-E_F/kT) (holes non-degenerate).
  const double kt = 8.617343e-05 * t;
  const double ionised = na / (1.0 + 4.0 * std::exp(kShallow / kt) * r.p / valence_band_states(t));
  EXPECT_NEAR(r.p, ionised, 1e-6 * ionised);  // charge balance, n negligible
  EXPECT_GT(r.p, 0.9 * na);
  EXPECT_LT(r.p, na);
  const Carriers intrinsic = solve(0.0, 0.0, kShallow, kShallow, t);
  EXPECT_NEAR(r.n * r.p / (intrinsic.n * intrinsic.p), 1.0, 1e-9);
}

// A donor level 2 eV above the conduction band edge (not silicon, but a way to
// place the Fermi level more than 50 kT inside the conduction band): every
// donor is ionised, n = N_D, and the search continues above the scan range.
TEST(CarrierConcentration, DegenerateRootAboveTheScanRange) {
  const Carriers r = solve(1e22, 0.0, -2.0, kShallow, 300.0);
  EXPECT_EQ(r.out, "");
  EXPECT_NEAR(r.n, 1e22, 1e-5 * 1e22);
  EXPECT_LT(r.p, 1e-20);
}

// No root at all: the overrun diagnostic ("\n", flush, "-1") is written once
// by the coarse scan and once by the fine scan, and the results are written
// all the same, at the last midpoint of the fine scan just above eta = 50.
TEST(CarrierConcentration, NoRootWritesTheDiagnosticPerOverrun) {
  const struct {
    const char* what;
    double nd, t;
  } non_finite[] = {
      {"NaN temperature", 1e16, kNaN},
      {"negative temperature", 1e16, -300.0},
  };
  for (const auto& c : non_finite) {
    const Carriers r = solve(c.nd, 0.0, kShallow, kShallow, c.t);
    EXPECT_EQ(r.out, "\n-1\n-1") << c.what;
    EXPECT_FALSE(std::isfinite(r.n) && std::isfinite(r.p)) << c.what << ": n = " << r.n << ", p = " << r.p;
  }
  // At 0 K both effective densities of states vanish, and so do n and p.
  const Carriers frozen = solve(1e16, 0.0, kShallow, kShallow, 0.0);
  EXPECT_EQ(frozen.out, "\n-1\n-1");
  EXPECT_EQ(frozen.n, 0.0);
  EXPECT_EQ(frozen.p, 0.0);
  // Infinitely many donors keep the balance positive up to where e^eta
  // overflows and it turns NaN: the search finds no sign change. At 300 K
  // n = N_c F(50+) ~ 2.9e19 * 266.
  const Carriers r = solve(std::numeric_limits<double>::infinity(), 0.0, kShallow, kShallow, 300.0);
  EXPECT_EQ(r.out, "\n-1\n-1");
  EXPECT_NEAR(r.n, 7.6e21, 0.1e21);
}

}  // namespace
}  // namespace kelvara
