// Properties of the amplitude/Poynting coherent computation that the
// film-stack solver does not share or that need its own stack layout.
#include <gtest/gtest.h>

#include <cmath>

#include "optics_fixture.h"

using namespace optics_test;

namespace {

constexpr double kPi = 3.141592653589793;

TEST(CoherentStack, TransmittanceIsReciprocal) {
  // T is the same for a stack and its reverse, with the angle in the exit
  // medium from Snell's law, for lossless and absorbing films (Stokes-Helmholtz
  // reciprocity; R is not reciprocal when the films absorb).
  const std::vector<std::vector<Medium>> stacks = {
      {{1.0, 0, 0}, {2.1, 0.0, 0.13}, {1.46, 0.0, 0.4}, {1.5, 0, 0}},
      {{1.0, 0, 0}, {2.1, 0.3, 0.13}, {3.9, 0.02, 0.05}, {1.46, 0.0, 0.4}, {1.5, 0, 0}},
  };
  for (const auto& media : stacks) {
    for (double angle : {0.0, 20.0, 50.0}) {
      const double exit_angle =
          std::asin(media.front().n * std::sin(angle * kPi / 180.0) / media.back().n) * 180.0 / kPi;
      for (int32_t pol : {1, 2}) {
        SCOPED_TRACE(testing::Message() << media.size() << " layers, " << angle << " deg, pol " << pol);
        const Triple forward = solve(Solver::coherent, media, 0.63, angle, pol);
        const Triple backward = solve(Solver::coherent, reversed(media), 0.63, exit_angle, pol);
        EXPECT_NEAR(forward[1], backward[1], 1e-13);
      }
    }
  }
}

TEST(CoherentStack, ZeroThicknessFilmIsAbsentAtAnyAngle) {
  const std::vector<Medium> without = {{1.0, 0, 0}, {1.9, 0.05, 0.21}, {3.6, 0.4, 0}};
  const std::vector<Medium> with = {{1.0, 0, 0}, {1.9, 0.05, 0.21}, {2.5, 1.2, 0.0}, {3.6, 0.4, 0}};
  for (double angle : {0.0, 45.0, 80.0}) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << angle << " deg, pol " << pol);
      const Triple a = solve(Solver::coherent, without, 1.1, angle, pol);
      const Triple b = solve(Solver::coherent, with, 1.1, angle, pol);
      EXPECT_NEAR(a[0], b[0], 1e-14);
      EXPECT_NEAR(a[1], b[1], 1e-14);
    }
  }
}

TEST(CoherentStack, ThicknessOfSemiInfiniteMediaIsNeverRead) {
  // Exactly the same numbers, also for an absorbing incidence medium (where
  // the film-stack solver would attenuate).
  std::vector<Medium> media = {{1.3, 0.2, 0.0}, {2.0, 0.1, 0.3}, {1.5, 0.0, 0.0}};
  const Triple reference = solve(Solver::coherent, media, 1.0, 30.0, 0);
  media.front().thickness = 5.0;
  media.back().thickness = 7.0;
  const Triple changed = solve(Solver::coherent, media, 1.0, 30.0, 0);
  EXPECT_EQ(reference, changed);
}

TEST(CoherentStack, StronglyAbsorbingIncidenceMediumGivesPhysicalFluxes) {
  // The fluxes of the single incident and reflected waves at interface 0 are
  // taken as they stand. With the real Snell invariant Re(N0) sin(theta) the
  // vacuum behind the film carries a forward wave: for p at 45 deg from
  // N0 = 1.2 + 0.3i through a film 2.0 + 0.5i of 0.1 um into vacuum, at 1 um,
  // R and T lie between 0 and 1 (a complex invariant gave R = 3.7). The film
  // comes from user-dispersion rows; layer 0 (which has no row) is set directly.
  const int32_t material[] = {0, 5, 0};
  const double n_rows[] = {0.0, 0.0, 2.0};
  const double k_rows[] = {0.0, 0.0, 0.5};
  const double thickness[] = {0.0, 0.1, 0.0};
  kelvara::LayerIndex layers[kelvara::kMaxLayers];
  kelvara::assemble_layer_indices(3, material, 1.0, 300.0, n_rows, k_rows, nullptr, layers);
  layers[0].index = kelvara::Complex(1.2, 0.3);
  for (int32_t pol : {1, 2}) {
    double result[3];
    kelvara::coherent_stack_rt(3, 1.0, 45.0, layers, thickness, pol, result);
    SCOPED_TRACE(testing::Message() << "pol " << pol << ": R " << result[0] << ", T " << result[1]);
    EXPECT_GT(result[0], 0.0);
    EXPECT_LT(result[0], 1.0);
    EXPECT_GT(result[1], 0.0);
    EXPECT_LT(result[1], 1.0);
    EXPECT_EQ(result[2], (1.0 - result[0]) - result[1]);
  }
}

}  // namespace
