// Transfer-matrix film-stack solver: the reference case, the role of the
// outer media's thicknesses and its C entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvara/kelvara.h"
#include "optics_fixture.h"

using namespace optics_test;

namespace {

TEST(FilmStack, ReferenceCaseThroughCApi) {
  // Medium 0 of index 1, a film 1.45 + 0.01i of thickness 0.1, exit medium
  // 3.4 + 0.02i, wavelength 2, 20 deg: the solver's documented reference
  // case, given to three significant figures.
  const double thickness[] = {0.0, 0.1, 0.0};
  const double index[] = {1.0, 0.0, 1.45, 0.01, 3.4, 0.02};
  struct Case {
    int32_t pol;
    double r, t, a;
  };
  for (const Case& c : {Case{1, 0.244, 0.753, 0.0031}, Case{2, 0.283, 0.715, 0.0025}}) {
    SCOPED_TRACE(c.pol);
    double out[3];
    kelvara_film_stack_rt(3, thickness, index, 2.0, 20.0, out, c.pol);
    EXPECT_NEAR(out[0], c.r, 0.0005);
    EXPECT_NEAR(out[1], c.t, 0.0005);
    EXPECT_NEAR(out[2], c.a, 0.00005);
  }
  double p[3];
  double s[3];
  double mean[3];
  kelvara_film_stack_rt(3, thickness, index, 2.0, 20.0, p, 1);
  kelvara_film_stack_rt(3, thickness, index, 2.0, 20.0, s, 2);
  kelvara_film_stack_rt(3, thickness, index, 2.0, 20.0, mean, 0);
  for (int q = 0; q < 3; ++q) EXPECT_EQ(mean[q], (s[q] + p[q]) * 0.5);
}

TEST(FilmStack, OuterThicknesses) {
  // The exit medium's thickness never enters; medium 0's only changes phases
  // when it is lossless, and attenuates when it absorbs.
  std::vector<Medium> media = {{1.0, 0.0, 0.0}, {2.2, 0.1, 0.17}, {1.5, 0.0, 0.0}};
  const Triple reference = solve(Solver::film_stack, media, 0.9, 35.0, 0);
  media.back().thickness = 3.0;
  EXPECT_EQ(solve(Solver::film_stack, media, 0.9, 35.0, 0), reference);
  media.front().thickness = 0.37;
  const Triple shifted = solve(Solver::film_stack, media, 0.9, 35.0, 0);
  EXPECT_NEAR(shifted[0], reference[0], 1e-14);
  EXPECT_NEAR(shifted[1], reference[1], 1e-14);

  std::vector<Medium> lossy = {{1.3, 0.05, 0.0}, {2.2, 0.1, 0.17}, {1.5, 0.0, 0.0}};
  const Triple thin = solve(Solver::film_stack, lossy, 0.9, 0.0, 1);
  lossy.front().thickness = 1.0;
  const Triple thick = solve(Solver::film_stack, lossy, 0.9, 0.0, 1);
  // A power factor exp(-4 pi k d / lambda) on each pass through medium 0.
  const double pass = std::exp(-4.0 * 3.141592653589793 * 0.05 * 1.0 / 0.9);
  EXPECT_NEAR(thick[0], thin[0] * pass * pass, 1e-14);
}

TEST(FilmStack, CountOutsideCapacityGivesNaNAndReadsNothing) {
  for (int32_t count : {0, -1, 51, 1000}) {
    SCOPED_TRACE(count);
    double out[4] = {0.0, 0.0, 0.0, 42.0};
    kelvara_film_stack_rt(count, nullptr, nullptr, 1.0, 0.0, out, 1);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 42.0);
  }
  // 50 media is within capacity.
  const std::vector<double> thickness(50, 0.1);
  std::vector<double> index;
  for (int j = 0; j < 50; ++j) {
    index.push_back(j % 2 ? 2.0 : 1.5);
    index.push_back(0.0);
  }
  double out[3];
  kelvara_film_stack_rt(50, thickness.data(), index.data(), 1.0, 10.0, out, 2);
  EXPECT_NEAR(out[2], 0.0, 1e-12);
  EXPECT_GT(out[0], 0.0);
}

}  // namespace
