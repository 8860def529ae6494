// Fused silica and silicon nitride tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/tabulated.h"

namespace kelvara {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }
double above(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

// Value at x on the straight line through (x0, y0) and (x1, y1).
double on_line(double x, double x0, double y0, double x1, double y1) { return y0 + (y1 - y0) / (x1 - x0) * (x - x0); }

// Refractive indices outside their tables: the first entry below the table,
// the last entry above it and for NaN.
TEST(TabulatedIndex, OutsideTheTableTakesTheNearerEnd) {
  const struct {
    const char* what;
    double (*n)(double);
    double wavelength, expected;
  } cases[] = {
      {"silica", silica_n, 0.3, 1.48719},
      {"silica", silica_n, below(0.30215), 1.48719},
      {"silica", silica_n, 0.0, 1.48719},
      {"silica", silica_n, -1.0, 1.48719},
      {"silica", silica_n, 30.0, 2.739},
      {"silica", silica_n, above(25.0), 2.739},
      {"silica", silica_n, kNaN, 2.739},
      {"nitride", nitride_n, 0.2, 2.541},
      {"nitride", nitride_n, below(0.2066), 2.541},
      {"nitride", nitride_n, 2.0, 1.998},
      {"nitride", nitride_n, above(1.24), 1.998},
      {"nitride", nitride_n, kNaN, 1.998},
  };
  for (const auto& c : cases) EXPECT_EQ(c.n(c.wavelength), c.expected) << c.what << " at " << c.wavelength;
}

TEST(TabulatedIndex, InsideTheTable) {
  EXPECT_EQ(silica_n(0.30215), 1.48719);  // first entry exactly
  EXPECT_NEAR(silica_n(25.0), 2.739, 1e-15);
  EXPECT_NEAR(silica_n(0.5), on_line(0.5, 0.486133, 1.46313, 0.508582, 1.46187), 1e-15);
  EXPECT_EQ(nitride_n(0.2066), 2.541);
  EXPECT_NEAR(nitride_n(1.24), 1.998, 1e-15);
  EXPECT_NEAR(nitride_n(0.5), on_line(0.5, 0.4959, 2.041, 0.6199, 2.022), 1e-15);
}

// The silica entry at 7.752 um is 0.737, between its neighbours 0.7719
// (7.692 um) and 0.6232 (7.813 um), not the misprinted 0.0737.
TEST(TabulatedIndex, SilicaEntryAt7752) {
  EXPECT_NEAR(silica_n(7.752), 0.737, 1e-15);
  EXPECT_NEAR(silica_n(7.722), on_line(7.722, 7.692, 0.7719, 7.752, 0.737), 1e-15);
  EXPECT_NEAR(silica_n(7.78), on_line(7.78, 7.752, 0.737, 7.813, 0.6232), 1e-15);
}

TEST(TabulatedExtinction, ZeroOutsideStraightLinesInside) {
  for (double wl : {0.1, below(0.159), above(25.0), 30.0, kNaN}) EXPECT_EQ(silica_k(wl), 0.0) << wl;
  for (double wl : {0.2, below(0.2066), above(0.2755), 0.3, 1.0, kNaN}) EXPECT_EQ(nitride_k(wl), 0.0) << wl;
  EXPECT_EQ(silica_k(0.159), 4.7e-06);
  EXPECT_EQ(nitride_k(0.2066), 0.102);
  EXPECT_NEAR(silica_k(25.0), 0.397, 1e-15);
  EXPECT_NEAR(nitride_k(0.2755), 0.00022, 1e-18);
  // One straight segment covers 0.159 um to 3.636 um.
  EXPECT_NEAR(silica_k(2.0), on_line(2.0, 0.159, 4.7e-06, 3.636, 2.25e-05), 1e-20);
  EXPECT_NEAR(nitride_k(0.25), on_line(0.25, 0.248, 0.0049, 0.261, 0.0012), 1e-18);
  EXPECT_NEAR(silica_k(9.174), 2.63, 1e-15);  // peak of the 9 um band
}

// Measured fused silica: reference-data/sio2_malitson1965_n_20C.csv (I.H.
// Malitson, JOSA 55, 1205 (1965), Sellmeier fit) within 0.002 from 0.32 to
// 4 um, where the table is a copy of such data.
TEST(TabulatedReferenceData, SilicaAgainstMalitson1965) {
  const struct {
    double wavelength, n;
  } malitson[] = {{0.32, 1.48274}, {0.4, 1.47012}, {0.6328, 1.45702}, {1.064, 1.44963},
                  {1.55, 1.44402}, {2.0, 1.43809}, {3.0, 1.41925},    {4.0, 1.38903}};
  for (const auto& r : malitson) EXPECT_NEAR(silica_n(r.wavelength), r.n, 0.002) << r.wavelength;
}

// Fused silica in its infrared bands: reference-data/sio2_kitamura2007_popova_7-50um.csv
// (Kitamura et al., Appl. Opt. 46, 8118 (2007), fit to Popova et al. 1972).
// The table follows it to about 0.2 in n and k through the strong bands; at
// 7.81 um, next to the 7.752 um entry, n is about 0.61.
TEST(TabulatedReferenceData, SilicaInfraredAgainstKitamura2007) {
  const struct {
    double wavelength, n, k;
  } kitamura[] = {{7.81, 0.60594, 0.07483}, {8.1234, 0.38687, 0.55116}, {9.235, 2.0418, 2.3453},
                  {9.6763, 2.8812, 1.1103}, {12.714, 1.8732, 0.34215},  {20.401, 0.52975, 1.3988}};
  for (const auto& r : kitamura) {
    EXPECT_NEAR(silica_n(r.wavelength), r.n, 0.2) << r.wavelength;
    EXPECT_NEAR(silica_k(r.wavelength), r.k, 0.2) << r.wavelength;
  }
}

// Silicon nitride films: reference-data/si3n4_philipp1973_n.csv (H.R. Philipp,
// J. Electrochem. Soc. 120, 295 (1973), Sellmeier fit by Baak) within 0.03
// over the table's range; films vary by about that much.
TEST(TabulatedReferenceData, NitrideAgainstPhilipp1973) {
  const struct {
    double wavelength, n;
  } philipp[] = {{0.21, 2.48786},  {0.25, 2.28189}, {0.3, 2.16674}, {0.4, 2.07261},
                 {0.6328, 2.0105}, {1.0, 1.98783},  {1.24, 1.9827}};
  for (const auto& r : philipp) EXPECT_NEAR(nitride_n(r.wavelength), r.n, 0.03) << r.wavelength;
}

}  // namespace
}  // namespace kelvara
