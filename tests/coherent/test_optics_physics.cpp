// Physics with exact answers, checked on both coherent solvers: the
// amplitude/Poynting computation and the transfer-matrix film-stack solver.
// Expected values are textbook thin-film optics (Fresnel equations, quarter-
// and half-wave films, total internal reflection, energy conservation).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "optics_fixture.h"

using namespace optics_test;

namespace {

constexpr Solver kSolvers[] = {Solver::coherent, Solver::film_stack};
constexpr double kPi = 3.141592653589793;

double fresnel_normal_r(double n0, double n1) { return ((n0 - n1) / (n0 + n1)) * ((n0 - n1) / (n0 + n1)); }

TEST(ThinFilmPhysics, SingleMediumReflectsNothing) {
  // One medium is both incidence and exit medium: R = 0, T = 1, A = 0 exactly.
  for (Solver s : kSolvers) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << name(s) << " pol " << pol);
      const Triple r = solve(s, {{1.7, 0.0, 0.0}}, 0.8, 30.0, pol);
      EXPECT_EQ(r[0], 0.0);
      EXPECT_EQ(r[1], 1.0);
      EXPECT_EQ(r[2], 0.0);
    }
  }
}

TEST(ThinFilmPhysics, NormalIncidenceStacksWithClosedForms) {
  struct Case {
    const char* what;
    std::vector<Medium> media;
    double wavelength;
    double r;  // expected reflectance; T = 1 - R for these lossless stacks
  };
  const Case cases[] = {
      {"interface 1 | 1.5", {{1.0, 0, 0}, {1.5, 0, 0}}, 1.0, 0.04},
      {"interface 3.4 | 1 (from the dense side)", {{3.4, 0, 0}, {1.0, 0, 0}}, 2.0, fresnel_normal_r(3.4, 1.0)},
      {"quarter wave 1.5 between 1 and 2.25 (perfect antireflection)",
       {{1.0, 0, 0}, {1.5, 0, 0.25}, {2.25, 0, 0}},
       1.5,
       0.0},
      {"quarter wave 2.0 between 1 and 1.5",
       {{1.0, 0, 0}, {2.0, 0, 0.125}, {1.5, 0, 0}},
       1.0,
       ((1.5 - 4.0) / (1.5 + 4.0)) * ((1.5 - 4.0) / (1.5 + 4.0))},
      {"half wave 1.38 is absent", {{1.0, 0, 0}, {1.38, 0, 1.0 / (2 * 1.38)}, {1.5, 0, 0}}, 1.0, 0.04},
      {"zero-thickness film is absent", {{1.0, 0, 0}, {2.7, 0.3, 0.0}, {1.5, 0, 0}}, 1.0, 0.04},
  };
  for (Solver s : kSolvers) {
    for (const Case& c : cases) {
      for (int32_t pol : {1, 2}) {
        SCOPED_TRACE(testing::Message() << name(s) << ": " << c.what << ", pol " << pol);
        const Triple r = solve(s, c.media, c.wavelength, 0.0, pol);
        EXPECT_NEAR(r[0], c.r, 1e-14);
        EXPECT_NEAR(r[1], 1.0 - c.r, 1e-14);
        EXPECT_NEAR(r[2], 0.0, 1e-14);
      }
    }
  }
}

TEST(ThinFilmPhysics, ObliqueInterfaceFollowsFresnelEquations) {
  // Real indices n0 | n1, the reflection amplitudes r_s and r_p of the Fresnel
  // equations in terms of the two cosines.
  struct Case {
    double n0, n1, angle;
  };
  for (const Case c : {Case{1.0, 1.5, 30.0}, Case{1.0, 3.4, 70.0}, Case{1.5, 1.0, 35.0}}) {
    const double ci = std::cos(c.angle * kPi / 180.0);
    const double st = c.n0 * std::sin(c.angle * kPi / 180.0) / c.n1;
    const double ct = std::sqrt(1.0 - st * st);
    const double rs = (c.n0 * ci - c.n1 * ct) / (c.n0 * ci + c.n1 * ct);
    const double rp = (c.n1 * ci - c.n0 * ct) / (c.n1 * ci + c.n0 * ct);
    for (Solver s : kSolvers) {
      SCOPED_TRACE(testing::Message() << name(s) << " " << c.n0 << " | " << c.n1 << " at " << c.angle);
      const std::vector<Medium> media = {{c.n0, 0, 0}, {c.n1, 0, 0}};
      const Triple p = solve(s, media, 1.0, c.angle, 1);
      const Triple q = solve(s, media, 1.0, c.angle, 2);
      EXPECT_NEAR(p[0], rp * rp, 1e-14);
      EXPECT_NEAR(q[0], rs * rs, 1e-14);
      EXPECT_NEAR(p[1], 1.0 - rp * rp, 1e-14);
      EXPECT_NEAR(q[1], 1.0 - rs * rs, 1e-14);
    }
  }
}

TEST(ThinFilmPhysics, BrewsterAngleNullsOnlyP) {
  // tan(theta_B) = n1/n0; there R_s = cos^2(2 theta_B) = ((1 - 2.25)/(1 + 2.25))^2 for 1 | 1.5.
  const double brewster = std::atan(1.5) * 180.0 / kPi;
  for (Solver s : kSolvers) {
    SCOPED_TRACE(name(s));
    const std::vector<Medium> media = {{1.0, 0, 0}, {1.5, 0, 0}};
    EXPECT_NEAR(solve(s, media, 0.6, brewster, 1)[0], 0.0, 1e-15);
    EXPECT_NEAR(solve(s, media, 0.6, brewster, 2)[0], (1.25 / 3.25) * (1.25 / 3.25), 1e-14);
  }
}

TEST(ThinFilmPhysics, TotalInternalReflection) {
  // Beyond the critical angle (41.8 deg for 1.5 | 1) nothing is transmitted,
  // also with a thin lossless film in between.
  const std::vector<std::vector<Medium>> stacks = {
      {{1.5, 0, 0}, {1.0, 0, 0}},
      {{1.5, 0, 0}, {1.3, 0, 0.2}, {1.0, 0, 0}},
  };
  for (Solver s : kSolvers) {
    for (const auto& media : stacks) {
      for (double angle : {45.0, 60.0, 85.0}) {
        for (int32_t pol : {1, 2}) {
          SCOPED_TRACE(testing::Message()
                       << name(s) << " " << media.size() << " media, " << angle << " deg, pol " << pol);
          const Triple r = solve(s, media, 1.0, angle, pol);
          EXPECT_NEAR(r[0], 1.0, 1e-13);
          EXPECT_NEAR(r[1], 0.0, 1e-13);
        }
      }
    }
  }
}

// Random stacks: real incidence medium, films of 0 .. 0.5 um.
std::vector<Medium> random_stack(std::mt19937& rng, int layers, bool absorbing) {
  std::uniform_real_distribution<double> n(1.0, 4.0);
  std::uniform_real_distribution<double> k(0.0, 0.5);
  std::uniform_real_distribution<double> d(0.0, 0.5);
  std::vector<Medium> media = {{n(rng), 0.0, 0.0}};
  for (int j = 1; j < layers - 1; ++j) media.push_back({n(rng), absorbing ? k(rng) : 0.0, d(rng)});
  media.push_back({n(rng), absorbing ? k(rng) : 0.0, 0.0});
  return media;
}

TEST(ThinFilmPhysics, LosslessStacksConserveEnergy) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Medium> media = random_stack(rng, 2 + trial % 6, false);
    media.front().n = 1.0;  // vacuum in front keeps every angle below the critical one
    for (Solver s : kSolvers) {
      for (double angle : {0.0, 25.0, 60.0, 85.0}) {
        for (int32_t pol : {1, 2}) {
          SCOPED_TRACE(testing::Message() << name(s) << " trial " << trial << " angle " << angle << " pol " << pol);
          const Triple r = solve(s, media, 0.9, angle, pol);
          EXPECT_NEAR(r[2], 0.0, 1e-13);
          EXPECT_GT(r[0], -1e-15);
          EXPECT_LT(r[0], 1.0 + 1e-15);
        }
      }
    }
  }
}

TEST(ThinFilmPhysics, SolversAgreeForNonAbsorbingIncidenceMedium) {
  // The two methods are independent; with a real incidence medium they must
  // give the same R and T for absorbing films and exit media alike.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    const std::vector<Medium> media = random_stack(rng, 2 + trial % 8, true);
    for (double angle : {0.0, 33.0, 71.0}) {
      for (int32_t pol : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << "trial " << trial << " angle " << angle << " pol " << pol);
        const Triple a = solve(Solver::coherent, media, 1.3, angle, pol);
        const Triple b = solve(Solver::film_stack, media, 1.3, angle, pol);
        EXPECT_NEAR(a[0], b[0], 1e-12);
        EXPECT_NEAR(a[1], b[1], 1e-12);
        EXPECT_NEAR(a[2], b[2], 1e-12);
      }
    }
  }
}

TEST(ThinFilmPhysics, SelectorOtherThanOneOrTwoGivesTheMean) {
  const std::vector<Medium> media = {{1.0, 0, 0}, {1.45, 0.01, 0.1}, {3.4, 0.02, 0}};
  for (Solver s : kSolvers) {
    const Triple p = solve(s, media, 2.0, 40.0, 1);
    const Triple q = solve(s, media, 2.0, 40.0, 2);
    for (int32_t pol : {0, 3, -1, 1000}) {
      SCOPED_TRACE(testing::Message() << name(s) << " pol " << pol);
      const Triple m = solve(s, media, 2.0, 40.0, pol);
      EXPECT_EQ(m[0], (q[0] + p[0]) * 0.5);
      EXPECT_EQ(m[1], (q[1] + p[1]) * 0.5);
    }
  }
}

}  // namespace
