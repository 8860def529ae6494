// Doped silicon: background index of undoped silicon with Drude terms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/doped_silicon.h"
#include "materials/silicon.h"

namespace kelvara {
namespace {

double below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }
double above(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

Complex undoped(double wavelength, double temperature) {
  return doped_silicon_index(wavelength, temperature, 0.0, 0.0, 0.0, 0.0);
}

// The physical constants are coefficient * 10^exponent with the power function
// evaluated at run time; a compiler that folds them must give the same double.
TEST(DopedSiliconConstants, PowersOfTenAsAtRunTime) {
  volatile double exponent = 0.0;
  const auto runtime = [&](double coefficient, double e) {
    exponent = e;
    return coefficient * std::pow(10.0, exponent);
  };
  const DopedSiliconConstants c = doped_silicon_constants();
  EXPECT_EQ(c.hbar, runtime(1.054571596, -34.0));
  EXPECT_EQ(c.light_speed, runtime(2.99792458, 8.0));
  EXPECT_EQ(c.boltzmann, runtime(1.3806505, -23.0));
  EXPECT_EQ(c.charge, runtime(1.60217653, -19.0));
  EXPECT_EQ(c.vacuum_permittivity, runtime(8.854187817, -12.0));
  EXPECT_EQ(c.electron_mass, runtime(2.459533302, -31.0));
  EXPECT_EQ(c.hole_mass, runtime(3.370471562, -31.0));
}

// Without free carriers the index is the background: silicon_n, and silicon_k
// without its free-carrier absorption (below 3e-11 at 300 K). The photon
// energy and phonon energies are formed from SI constants here and from eV
// constants in silicon_k, which moves k near the absorption edge by ~2e-6
// relative.
TEST(DopedSilicon, WithoutCarriersEqualsUndopedSilicon) {
  for (double wl : {0.5, 0.8, 1.0, 1.1, 5.0, 10.0, 16.5}) {
    const Complex index = undoped(wl, 300.0);
    EXPECT_NEAR(index.re, silicon_n(300.0, wl), 1e-12 * index.re) << wl;
    EXPECT_NEAR(index.im, silicon_k(300.0, wl), 1e-5 * index.im + 1e-10) << wl;
  }
}

// Each switch point of the background index and extinction, on both sides.
TEST(DopedSilicon, SwitchPointsOfTheBackground) {
  const double t = 1000.0;
  const double blend_lo = 0.840000001;
  const double long_lo = 1.2000001;
  // The two formulas differ by ~1e-10 and ~1e-8 there, well above the
  // rounding of forming n from the square root of (n + ik)^2.
  ASSERT_GT(std::fabs(silicon_n_short(t, blend_lo) - silicon_n_blend(t, blend_lo)), 1e-11);
  ASSERT_GT(std::fabs(silicon_n_long(t, long_lo) - silicon_n_blend(t, long_lo)), 1e-9);
  EXPECT_NEAR(undoped(below(blend_lo), t).re, silicon_n_short(t, below(blend_lo)), 1e-14);
  EXPECT_NEAR(undoped(blend_lo, t).re, silicon_n_blend(t, blend_lo), 1e-14);
  EXPECT_NEAR(undoped(below(long_lo), t).re, silicon_n_blend(t, below(long_lo)), 1e-14);
  EXPECT_NEAR(undoped(long_lo, t).re, silicon_n_long(t, long_lo), 1e-14);
  EXPECT_NEAR(undoped(below(14.0), t).re, silicon_n_long(t, below(14.0)), 1e-14);
  for (double wl : {14.0, 20.0}) EXPECT_NEAR(undoped(wl, t).re, silicon_n_long(t, 14.0), 1e-14) << wl;

  // Extinction: 0.90000001 itself still takes the short-wavelength formula;
  // at 1000 K the band-gap formula just above gives almost twice as much.
  const double k_at = undoped(0.90000001, t).im;
  const double k_above = undoped(above(0.90000001), t).im;
  EXPECT_NEAR(k_at, silicon_k(t, 0.90000001 - 1e-7), 1e-5 * k_at);
  EXPECT_NEAR(k_above / k_at, 1.85, 0.05);
}

// Beyond 25 um the lattice bands contribute nothing: at 300 K only the tiny
// band-gap term is left.
TEST(DopedSilicon, BeyondTheLatticeTable) {
  EXPECT_LT(undoped(30.0, 300.0).im, 1e-9);
  EXPECT_GT(undoped(25.0, 300.0).im, 9e-5);
}

// Heavily doped n-type silicon in the infrared is metal-like: Re(eps) < 0, k > n.
TEST(DopedSilicon, HeavyDopingAtTenMicrons) {
  const Complex index = doped_silicon_index(10.0, 300.0, 1e20, 0.0, 1e26, 1e6);
  EXPECT_NEAR(index.re, 1.22, 0.005);
  EXPECT_NEAR(index.im, 4.38, 0.005);
  EXPECT_GT(index.im, index.re);
}

TEST(DopedSilicon, FreeCarriersLowerNAndRaiseK) {
  const Complex base = undoped(5.0, 300.0);
  Complex previous = base;
  for (double n_e : {1e23, 1e24, 1e25}) {  // m^-3
    const Complex index = doped_silicon_index(5.0, 300.0, n_e * 1e-6, 0.0, n_e, 0.0);
    EXPECT_LT(index.re, previous.re) << n_e;
    EXPECT_GT(index.im, previous.im) << n_e;
    EXPECT_GE(index.im, 0.0);
    previous = index;
  }
  // Holes, heavier and slower, absorb less than the same number of electrons.
  const Complex electrons = doped_silicon_index(5.0, 300.0, 1e19, 0.0, 1e25, 0.0);
  const Complex holes = doped_silicon_index(5.0, 300.0, 0.0, 1e19, 0.0, 1e25);
  EXPECT_LT(holes.im, electrons.im);
}

// Free-electron absorption of n-type silicon at 300 K against the empirical
// fits of reference-data/dopedsi_nedeljkovic2011_fca_300K.csv (Nedeljkovic,
// Soref, Mashanovich, IEEE Photonics J. 3, 1171 (2011)). The Drude model with
// these scattering times follows them within a factor of two from 4 to 10 um
// at 1e18 and 1e19 cm^-3 (and falls short at 1.3-3 um, where the measured
// absorption is not Drude-like).
TEST(DopedSiliconReferenceData, FreeElectronAbsorptionAgainstNedeljkovic2011) {
  const struct {
    double wavelength, concentration, delta_k;
  } fits[] = {{4.0, 1e18, 0.000609546}, {4.0, 1e19, 0.0107154},   {6.0, 1e18, 0.00135569},
              {6.0, 1e19, 0.028984},    {10.0, 1e18, 0.00471753}, {10.0, 1e19, 0.104163}};
  for (const auto& f : fits) {
    const double k = doped_silicon_index(f.wavelength, 300.0, f.concentration, 0.0, f.concentration * 1e6, 0.0).im;
    const double ratio = (k - undoped(f.wavelength, 300.0).im) / f.delta_k;
    EXPECT_GT(ratio, 0.5) << f.wavelength << " um, " << f.concentration;
    EXPECT_LT(ratio, 2.0) << f.wavelength << " um, " << f.concentration;
  }
}

// Nothing is validated: a negative dopant concentration makes the mobility's
// power function, and with it the index, not a number.
TEST(DopedSilicon, NegativeConcentrationIsNotANumber) {
  const Complex index = doped_silicon_index(5.0, 300.0, -1e16, 0.0, 1e22, 0.0);
  EXPECT_TRUE(std::isnan(index.re) || std::isnan(index.im));
}

}  // namespace
}  // namespace kelvara
