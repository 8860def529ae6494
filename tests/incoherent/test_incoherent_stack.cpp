// Incoherent substrate treatment: substrate selection and the limits with
// closed forms (textbook incoherent slab, opaque substrate).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "coherent/coherent_stack.h"
#include "incoherent/incoherent_stack.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Medium {
  double n, k, thickness;
};

std::vector<double> incoherent(const std::vector<Medium>& media, double wavelength, double angle, int32_t pol) {
  std::vector<kelvara::LayerIndex> layers(media.size());
  std::vector<double> thickness;
  for (size_t j = 0; j < media.size(); ++j) {
    layers[j].index = kelvara::Complex(media[j].n, media[j].k);
    layers[j].n = media[j].n;
    layers[j].k = media[j].k;
    thickness.push_back(media[j].thickness);
  }
  std::vector<double> out(3);
  kelvara::incoherent_stack_rt(static_cast<int32_t>(media.size()), wavelength, angle, layers.data(), thickness.data(),
                               pol, out.data());
  return out;
}

std::vector<double> coherent(const std::vector<Medium>& media, double wavelength, double angle, int32_t pol) {
  std::vector<kelvara::LayerIndex> layers(media.size());
  std::vector<double> thickness;
  for (size_t j = 0; j < media.size(); ++j) {
    layers[j].index = kelvara::Complex(media[j].n, media[j].k);
    thickness.push_back(media[j].thickness);
  }
  std::vector<double> out(3);
  kelvara::coherent_stack_rt(static_cast<int32_t>(media.size()), wavelength, angle, layers.data(), thickness.data(),
                             pol, out.data());
  return out;
}

TEST(ThickestLayer, FirstOfTheLargestWins) {
  struct Case {
    std::vector<double> thickness;
    int32_t expected;
  };
  const Case cases[] = {
      {{0.0}, 0},
      {{0.0, 500.0, 0.0}, 1},
      {{0.0, 0.1, 725.0, 0.08, 0.0}, 2},
      {{0.0, 300.0, 300.0, 0.0}, 1},        // tie: lower index
      {{0.0, 10.0, 300.0, 300.0, 0.0}, 2},  // tie after a smaller one
      {{1000.0, 10.0, 1000.0}, 0},          // the incidence medium takes part
      {{0.0, 5.0, 0.0, 6.0}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kelvara::thickest_layer(c.thickness.data(), static_cast<int32_t>(c.thickness.size())), c.expected);
  }
}

TEST(IncoherentStack, BareSlabMatchesTextbookSums) {
  // Free-standing slab n + ik, thickness d, at normal incidence:
  // R = R1 + (1-R1)^2 tau^2 R1 / (1 - tau^2 R1^2), T = (1-R1)^2 tau / (1 - tau^2 R1^2),
  // R1 = ((n-1)/(n+1))^2, tau = exp(-4 pi k d / lambda). k = 0 sums without loss.
  struct Case {
    double n, k, d, wavelength;
  };
  for (const Case c : {Case{3.42, 0.0, 500.0, 5.0}, Case{3.42, 1e-5, 500.0, 5.0}, Case{1.45, 2e-4, 100.0, 2.0}}) {
    SCOPED_TRACE(testing::Message() << c.n << " + " << c.k << "i");
    const double r1 = ((c.n - 1.0) / (c.n + 1.0)) * ((c.n - 1.0) / (c.n + 1.0));
    const double tau = std::exp(-4.0 * kPi * c.k * c.d / c.wavelength);
    const double denominator = 1.0 - tau * tau * r1 * r1;
    const double r = r1 + (1.0 - r1) * (1.0 - r1) * tau * tau * r1 / denominator;
    const double t = (1.0 - r1) * (1.0 - r1) * tau / denominator;
    for (int32_t pol : {1, 2, 0}) {
      const std::vector<double> out = incoherent({{1.0, 0, 0}, {c.n, c.k, c.d}, {1.0, 0, 0}}, c.wavelength, 0.0, pol);
      EXPECT_NEAR(out[0], r, 1e-14);
      EXPECT_NEAR(out[1], t, 1e-14);
      if (c.k == 0.0) {
        EXPECT_NEAR(out[2], 0.0, 1e-14);
      }
    }
  }
}

TEST(IncoherentStack, ObliqueSlabUsesRefractedPathLength) {
  // s polarization at 50 deg: the Fresnel interface reflectance and a path of
  // d / cos(theta_s) through the slab.
  const double n = 2.0, k = 1e-4, d = 300.0, wavelength = 3.0, angle = 50.0;
  const double ci = std::cos(angle * kPi / 180.0);
  const double st = std::sin(angle * kPi / 180.0) / n;
  const double ct = std::sqrt(1.0 - st * st);
  const double rs = (ci - n * ct) / (ci + n * ct);
  const double r1 = rs * rs;
  const double tau = std::exp(-4.0 * kPi * k * d / (wavelength * ct));
  const double denominator = 1.0 - tau * tau * r1 * r1;
  const std::vector<double> out = incoherent({{1.0, 0, 0}, {n, k, d}, {1.0, 0, 0}}, wavelength, angle, 2);
  EXPECT_NEAR(out[0], r1 + (1.0 - r1) * (1.0 - r1) * tau * tau * r1 / denominator, 1e-14);
  EXPECT_NEAR(out[1], (1.0 - r1) * (1.0 - r1) * tau / denominator, 1e-14);
}

TEST(IncoherentStack, OpaqueSubstrateReflectsLikeItsFrontStack) {
  // tau -> 0: R is the front stack's reflectance onto the substrate's real
  // index (checked against the independent amplitude solver), T = 0, A = 1 - R.
  const std::vector<Medium> wafer = {{1.0, 0, 0},       {1.46, 0.0, 0.1}, {2.0, 0.05, 0.07},
                                     {3.5, 0.5, 700.0}, {1.9, 0.0, 0.08}, {1.0, 0, 0}};
  const std::vector<Medium> front = {{1.0, 0, 0}, {1.46, 0.0, 0.1}, {2.0, 0.05, 0.07}, {3.5, 0.0, 0.0}};
  for (double angle : {0.0, 30.0, 75.0}) {
    for (int32_t pol : {1, 2}) {
      SCOPED_TRACE(testing::Message() << angle << " deg, pol " << pol);
      const std::vector<double> out = incoherent(wafer, 1.0, angle, pol);
      EXPECT_NEAR(out[0], coherent(front, 1.0, angle, pol)[0], 1e-13);
      EXPECT_EQ(out[1], 0.0);
      EXPECT_EQ(out[2], 1.0 - out[0]);
    }
  }
  // Substrate right after the incidence medium: the plain interface reflectance.
  const std::vector<double> bare = incoherent({{1.0, 0, 0}, {3.5, 0.5, 700.0}, {1.0, 0, 0}}, 1.0, 0.0, 1);
  EXPECT_NEAR(bare[0], (2.5 / 4.5) * (2.5 / 4.5), 1e-15);
}

TEST(IncoherentStack, AtNormalIncidenceAllSelectorsAgree) {
  const std::vector<Medium> wafer = {{1.0, 0, 0}, {1.46, 0.0, 0.1}, {3.5, 1e-5, 500.0}, {1.9, 0.01, 0.2}, {1.0, 0, 0}};
  const std::vector<double> p = incoherent(wafer, 1.2, 0.0, 1);
  for (int32_t pol : {2, 0, -1}) {
    const std::vector<double> other = incoherent(wafer, 1.2, 0.0, pol);
    EXPECT_NEAR(other[0], p[0], 1e-15);
    EXPECT_NEAR(other[1], p[1], 1e-15);
  }
}

TEST(IncoherentStack, OfEqualThickestLayersTheFirstIsTheSubstrate) {
  // Layers 1 and 2 both 40 um. If layer 1 is the substrate, layer 2 is a
  // coherent film whose results do not change (to rounding) when it is made a
  // half wave thinner at normal incidence, so the tie must match the stack in
  // which layer 2 is unambiguously thinner. Taking layer 2 as the substrate
  // would make lossy layer 1 a coherent film and change everything.
  const double wavelength = 2.0, n2 = 2.0;
  const std::vector<Medium> tie = {{1.0, 0, 0}, {1.5, 1e-3, 40.0}, {n2, 0.0, 40.0}, {1.0, 0, 0}};
  std::vector<Medium> clear = tie;
  clear[2].thickness = 40.0 - wavelength / (2.0 * n2);
  for (int32_t pol : {1, 2}) {
    const std::vector<double> a = incoherent(tie, wavelength, 0.0, pol);
    const std::vector<double> b = incoherent(clear, wavelength, 0.0, pol);
    EXPECT_NEAR(a[0], b[0], 1e-12);
    EXPECT_NEAR(a[1], b[1], 1e-12);
  }
}

}  // namespace
