// Undoped silicon: refractive index and extinction coefficient models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/silicon.h"

namespace kelvara {
namespace {

double below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// Which formula silicon_n uses on each side of its switch points. At 1000 K the
// blend and the short formula differ in the last bit at 0.84 um, and at 300 K
// and 1000 K the blend and the long formula differ at 1.2 um, so a misplaced
// bound changes the result.
TEST(SiliconN, SwitchPointsPickTheirFormula) {
  for (double t : {300.0, 1000.0}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(silicon_n(t, below(0.84)), silicon_n_short(t, below(0.84)));
    EXPECT_EQ(silicon_n(t, 0.84), silicon_n_blend(t, 0.84));
    EXPECT_EQ(silicon_n(t, below(1.2)), silicon_n_blend(t, below(1.2)));
    EXPECT_EQ(silicon_n(t, 1.2), silicon_n_long(t, 1.2));
    EXPECT_EQ(silicon_n(t, below(14.0)), silicon_n_long(t, below(14.0)));
    // From 14 um on n is the long formula's value at 14 um.
    for (double wl : {14.0, 20.0, 100.0}) EXPECT_EQ(silicon_n(t, wl), silicon_n_long(t, 14.0)) << wl;
  }
  EXPECT_NE(silicon_n_blend(1000.0, 0.84), silicon_n_short(1000.0, 0.84));
  EXPECT_NE(silicon_n_blend(300.0, 1.2), silicon_n_long(300.0, 1.2));
}

// The blend joins the two formulas continuously at both ends.
TEST(SiliconN, BlendIsContinuous) {
  for (double t : {77.0, 300.0, 1000.0}) {
    EXPECT_NEAR(silicon_n(t, 0.84), silicon_n_short(t, 0.84), 1e-14) << t;
    EXPECT_NEAR(silicon_n(t, below(1.2)), silicon_n_long(t, 1.2), 1e-14) << t;
  }
}

TEST(SiliconN, ValuesAndTemperatureDependence) {
  EXPECT_NEAR(silicon_n(300.0, 5.0), 3.42, 0.005);  // long formula at room temperature
  EXPECT_GT(silicon_n(300.0, 0.5), 4.2);            // short formula in the visible
  // n rises with temperature in both formulas and in the blend.
  for (double wl : {0.5, 1.0, 5.0, 14.0}) {
    EXPECT_LT(silicon_n(300.0, wl), silicon_n(600.0, wl)) << wl;
    EXPECT_LT(silicon_n(600.0, wl), silicon_n(1000.0, wl)) << wl;
  }
  // At 0 degC the linear temperature term of the short formula vanishes: its
  // value is then independent of the slope, so the mean of two temperatures
  // symmetric about 273.15 K gives it back.
  const double n0 = silicon_n_short(273.15, 0.6);
  EXPECT_NEAR(0.5 * (silicon_n_short(173.15, 0.6) + silicon_n_short(373.15, 0.6)), n0, 1e-14);
}

// The short formula has a pole at 3.648 eV and a negative square-root argument
// from there to about 5.88 eV (0.21 to 0.34 um); nothing is range-checked.
TEST(SiliconN, NotANumberBelowThePole) {
  for (double wl : {0.22, 0.25, 0.3, 0.33}) EXPECT_TRUE(std::isnan(silicon_n(300.0, wl))) << wl;
  EXPECT_TRUE(std::isfinite(silicon_n(300.0, 0.36)));
}

// k changes by a step at 0.9 um: small at 300 K, almost a factor of two at 1000 K.
TEST(SiliconK, StepAtPointNine) {
  const double ratio_300 = silicon_k(300.0, 0.9) / silicon_k(300.0, below(0.9));
  const double ratio_1000 = silicon_k(1000.0, 0.9) / silicon_k(1000.0, below(0.9));
  EXPECT_NEAR(ratio_300, 1.0, 0.1);
  EXPECT_NEAR(ratio_1000, 1.86, 0.05);
}

TEST(SiliconK, ValuesFromTheModelDescription) {
  // Inside the lattice table at 300 K the other terms are negligible.
  EXPECT_NEAR(silicon_k(300.0, 5.882), 4.17e-07, 4.17e-07 * 1e-3);
  EXPECT_NEAR(silicon_k(300.0, 9.009), 8.46e-05, 8.46e-05 * 1e-4);
  // Beyond the table: band-gap and free-carrier terms only, the latter
  // dominating at high temperature.
  const double k30_cold = silicon_k(300.0, 30.0);
  EXPECT_GT(k30_cold, 1e-10);
  EXPECT_LT(k30_cold, 1e-8);
  EXPECT_NEAR(silicon_k(1000.0, 30.0), 1.0, 0.5);
  // Above the pole k0 tends to -0.0805: k is negative and returned as is.
  EXPECT_NEAR(silicon_k(300.0, 0.25), -0.06, 0.002);
  // Band-gap absorption dies out between 0.9 and 1.2 um at 300 K ...
  EXPECT_LT(silicon_k(300.0, 1.2), silicon_k(300.0, 0.9) * 1e-3);
  // ... and k rises steeply with temperature at every wavelength from 0.9 um.
  for (double wl : {0.9, 1.1, 1.5, 3.0, 10.0, 16.5, 30.0}) {
    EXPECT_LT(silicon_k(300.0, wl), silicon_k(600.0, wl)) << wl;
    EXPECT_LT(silicon_k(600.0, wl), silicon_k(1000.0, wl)) << wl;
  }
}

TEST(SiliconLatticeK, TableEdgesAndPeak) {
  EXPECT_EQ(silicon_lattice_k(below(5.882)), 0.0);
  EXPECT_EQ(silicon_lattice_k(5.882), 4.17e-07);  // first entry itself
  EXPECT_NEAR(silicon_lattice_k(16.5), 0.00125, 1e-18);
  EXPECT_NEAR(silicon_lattice_k(25.0), 9.15e-05, 1e-18);
  EXPECT_EQ(silicon_lattice_k(std::nextafter(25.0, 26.0)), 0.0);
  EXPECT_EQ(silicon_lattice_k(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // Halfway between 16.39 um (0.00111) and 16.5 um (0.00125).
  EXPECT_NEAR(silicon_lattice_k(16.445), 0.00118, 1e-12);
}

TEST(PhononAbsorption, BranchFunctions) {
  const double x0 = 0.0055;  // where the square terms of branches 1 and 2 start
  EXPECT_EQ(phonon_absorption_1(x0), 0.504 * std::sqrt(x0));
  EXPECT_EQ(phonon_absorption_2(x0), 18.08 * std::sqrt(x0));
  EXPECT_EQ(phonon_absorption_1(below(x0)), 0.504 * std::sqrt(below(x0)));
  EXPECT_NEAR(phonon_absorption_1(0.0155), 0.504 * std::sqrt(0.0155) + 392.0 * 1e-4, 1e-15);
  EXPECT_NEAR(phonon_absorption_2(0.0155), 18.08 * std::sqrt(0.0155) + 5760.0 * 1e-4, 1e-13);
  EXPECT_NEAR(phonon_absorption_3(0.1), 5.36, 1e-14);
  EXPECT_NEAR(phonon_absorption_4(0.1), 9.88, 1e-14);
  // Below threshold, at it, and for NaN: no absorption.
  double (*const branch[4])(double) = {phonon_absorption_1, phonon_absorption_2, phonon_absorption_3,
                                       phonon_absorption_4};
  for (auto* a : branch) {
    EXPECT_EQ(a(-0.001), 0.0);
    EXPECT_EQ(a(0.0), 0.0);
    EXPECT_EQ(a(std::numeric_limits<double>::quiet_NaN()), 0.0);
  }
}

// Measured silicon (reference-data/si_li1980_n_vs_T.csv: H.H. Li, J. Phys.
// Chem. Ref. Data 9, 561 (1980), recommended n from 1.2 to 14 um, 100-750 K).
// The long formula reproduces it to about 1e-3 over the whole range.
TEST(SiliconReferenceData, IndexAgainstLi1980) {
  const struct {
    double wavelength, temperature, n;
  } li[] = {
      {1.2, 100.0, 3.4845},  {1.2, 293.0, 3.5167},  {1.2, 750.0, 3.6252},  {1.55, 293.0, 3.4757},
      {2.0, 500.0, 3.4915},  {5.0, 100.0, 3.3950},  {5.0, 293.0, 3.4195},  {5.0, 750.0, 3.5099},
      {10.0, 200.0, 3.4017}, {10.0, 600.0, 3.4729}, {14.0, 293.0, 3.4142}, {14.0, 750.0, 3.5036},
  };
  for (const auto& r : li) {
    EXPECT_NEAR(silicon_n(r.temperature, r.wavelength), r.n, 1e-3) << r.wavelength << " um, " << r.temperature << " K";
  }
}

// Measured silicon at 300 K (reference-data/si_green2008_300K.csv: M.A. Green,
// Sol. Energy Mater. Sol. Cells 92, 1305 (2008)). The empirical n formulas hold
// to 0.6 % from 0.4 to 1.45 um; k, from the short formula and the band-gap
// absorption, to about 10 % from 0.5 to 1.05 um (the absorption edge beyond
// 1.1 um is not meant to be followed closely).
TEST(SiliconReferenceData, IndexAndExtinctionAgainstGreen2008) {
  const struct {
    double wavelength, n, k;
  } green[] = {
      {0.5, 4.294, 0.044165},  {0.6, 3.94, 0.019934},   {0.7, 3.772, 0.010528},   {0.8, 3.675, 0.0054113},
      {0.9, 3.614, 0.0021701}, {1.0, 3.572, 0.0005093}, {1.05, 3.556, 0.0001362},
  };
  for (const auto& r : green) {
    EXPECT_NEAR(silicon_n(300.0, r.wavelength), r.n, 0.006 * r.n) << r.wavelength;
    EXPECT_NEAR(silicon_k(300.0, r.wavelength), r.k, 0.1 * r.k) << r.wavelength;
  }
  EXPECT_NEAR(silicon_n(300.0, 0.4), 5.613, 0.006 * 5.613);
  EXPECT_NEAR(silicon_n(300.0, 1.45), 3.485, 0.006 * 3.485);
}

}  // namespace
}  // namespace kelvara
