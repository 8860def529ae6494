// Stacks lit from a medium other than vacuum, dense or absorbing, through the
// three solvers: the amplitude/Poynting computation, the transfer-matrix film
// solver and the incoherent substrate treatment. The Snell invariant
// n0 sin(theta0) is real (n0 = Re N0): a lossless layer behind an absorbing
// incidence medium carries forward-running waves, and the substrate is entered
// at the angle Snell's law gives with the incidence medium's index.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "incoherent/incoherent_stack.h"
#include "optics_fixture.h"

using namespace optics_test;

namespace {

constexpr double kPi = 3.141592653589793;

enum class Any { coherent, film_stack, incoherent };

const char* name(Any a) { return a == Any::coherent ? "coherent" : a == Any::film_stack ? "film_stack" : "incoherent"; }

Triple incoherent(const std::vector<Medium>& media, double wavelength, double angle, int32_t polarization) {
  std::vector<kelvara::LayerIndex> layers(media.size());
  std::vector<double> thickness;
  for (size_t j = 0; j < media.size(); ++j) {
    layers[j].index = kelvara::Complex(media[j].n, media[j].k);
    layers[j].n = media[j].n;
    layers[j].k = media[j].k;
    thickness.push_back(media[j].thickness);
  }
  Triple out{};
  kelvara::incoherent_stack_rt(static_cast<int32_t>(media.size()), wavelength, angle, layers.data(), thickness.data(),
                               polarization, out.data());
  return out;
}

Triple run(Any solver, const std::vector<Medium>& media, double wavelength, double angle, int32_t polarization) {
  if (solver == Any::incoherent) return incoherent(media, wavelength, angle, polarization);
  return solve(solver == Any::coherent ? Solver::coherent : Solver::film_stack, media, wavelength, angle, polarization);
}

TEST(IncidenceMedium, ResultsAreContinuousAsItsAbsorptionVanishes) {
  // R and T converge to the lossless values as k0 -> 0 at every angle, below
  // and beyond the critical angles (silica-like 1.45 | vacuum: 43.6 deg;
  // silicon-like 3.42 | vacuum: 17.0 deg). With a complex invariant R was
  // 27 at k0 = 1e-9 for the first stack.
  struct Case {
    const char* what;
    std::vector<Medium> media;  // media[0].k is replaced by k0
    double wavelength;
    std::vector<Any> solvers;
  };
  const std::vector<Any> films = {Any::coherent, Any::film_stack};
  const std::vector<Any> all = {Any::coherent, Any::film_stack, Any::incoherent};
  const Case cases[] = {
      {"silica | vacuum", {{1.45, 0, 0}, {1.0, 0, 0}}, 1.0, films},
      {"silicon | silica 0.1 | vacuum", {{3.42, 0, 0}, {1.37, 0, 0.1}, {1.0, 0, 0}}, 5.0, all},
      {"dispersion | silica 0.1 | lossless substrate 300 | vacuum",
       {{1.7, 0, 0}, {1.44, 0, 0.1}, {3.42, 0, 300.0}, {1.0, 0, 0}},
       2.0,
       all},
  };
  for (const Case& c : cases) {
    for (Any solver : c.solvers) {
      for (double angle : {10.0, 30.0, 50.0, 75.0}) {
        for (int32_t pol : {1, 2}) {
          std::vector<Medium> media = c.media;
          const Triple lossless = run(solver, media, c.wavelength, angle, pol);
          for (double k0 : {1e-3, 1e-6, 1e-9}) {
            SCOPED_TRACE(testing::Message() << name(solver) << ": " << c.what << " at " << angle << " deg, pol " << pol
                                            << ", k0 = " << k0);
            media.front().k = k0;
            const Triple r = run(solver, media, c.wavelength, angle, pol);
            EXPECT_NEAR(r[0], lossless[0], 20.0 * k0);
            EXPECT_NEAR(r[1], lossless[1], 20.0 * k0);
            EXPECT_GE(r[0], 0.0);
            EXPECT_GE(r[1], 0.0);
          }
        }
      }
    }
  }
}

TEST(IncidenceMedium, DenseLosslessMediumFollowsFresnelBelowAndAboveTheCriticalAngle) {
  // Nitride-like 2.0 | vacuum, critical angle 30 deg: Fresnel amplitudes with
  // the complex cosine of the evanescent side above it, where R = 1, T = 0.
  const std::vector<Medium> media = {{2.0, 0, 0}, {1.0, 0, 0}};
  for (double angle : {10.0, 25.0, 29.0, 31.0, 45.0, 80.0}) {
    const double th = angle * kPi / 180.0;
    const double ci = std::cos(th);
    const std::complex<double> ct = std::sqrt(std::complex<double>(1.0 - 4.0 * std::sin(th) * std::sin(th), 0.0));
    const double rs = std::norm((2.0 * ci - ct) / (2.0 * ci + ct));
    const double rp = std::norm((ci - 2.0 * ct) / (ci + 2.0 * ct));
    for (Solver s : {Solver::coherent, Solver::film_stack}) {
      SCOPED_TRACE(testing::Message() << optics_test::name(s) << " at " << angle << " deg");
      const Triple p = solve(s, media, 1.0, angle, 1);
      const Triple q = solve(s, media, 1.0, angle, 2);
      EXPECT_NEAR(p[0], rp, 1e-13);
      EXPECT_NEAR(q[0], rs, 1e-13);
      EXPECT_NEAR(p[1], 1.0 - rp, 1e-13);
      EXPECT_NEAR(q[1], 1.0 - rs, 1e-13);
    }
  }
}

TEST(IncidenceMedium, IncoherentWaferEqualsThePlainSumOfInterfacePowers) {
  // n0 | substrate n_S + i k_S, d | vacuum with bare faces: the incoherent sum
  // of the two interfaces' Fresnel powers. The substrate is entered at
  // asin(n0 sin(theta0) / n_S); beyond the back face's critical angle
  // (n0 sin(theta0) > 1) the back face reflects everything and only the
  // substrate's absorption keeps R below 1.
  const double n0 = 1.998;  // nitride in the infrared
  const double ns = 3.42;
  const double ks = 2e-5;
  const double d = 725.0;
  const double wavelength = 5.0;
  const std::vector<Medium> media = {{n0, 0, 0}, {ns, ks, d}, {1.0, 0, 0}};
  auto fresnel = [](double na, double nb, double sin_a, int32_t pol) {
    const double ca = std::sqrt(1.0 - sin_a * sin_a);
    const std::complex<double> cb = std::sqrt(std::complex<double>(1.0 - std::pow(na * sin_a / nb, 2), 0.0));
    if (pol == 2) return std::norm((na * ca - nb * cb) / (na * ca + nb * cb));
    return std::norm((nb * ca - na * cb) / (nb * ca + na * cb));
  };
  for (double angle : {0.0, 20.0, 30.0, 45.0, 70.0}) {
    const double sin_s = n0 * std::sin(angle * kPi / 180.0) / ns;
    const double tau = std::exp(-4.0 * kPi * ks * d / (wavelength * std::sqrt(1.0 - sin_s * sin_s)));
    for (int32_t pol : {1, 2}) {
      SCOPED_TRACE(testing::Message() << angle << " deg, pol " << pol);
      const double r1 = fresnel(n0, ns, std::sin(angle * kPi / 180.0), pol);
      const double r2 = fresnel(ns, 1.0, sin_s, pol);
      const double den = 1.0 - tau * tau * r1 * r2;
      const double r = r1 + (1.0 - r1) * (1.0 - r1) * tau * tau * r2 / den;
      const double t = (1.0 - r1) * (1.0 - r2) * tau / den;
      const Triple got = incoherent(media, wavelength, angle, pol);
      EXPECT_NEAR(got[0], r, 1e-12);
      EXPECT_NEAR(got[1], t, 1e-12);
      // Beyond it the back face passes only the rounding of the evanescent cosine.
      if (n0 * std::sin(angle * kPi / 180.0) > 1.0) {
        EXPECT_LT(got[1], 1e-15);
      }
    }
  }
}

TEST(IncidenceMedium, TotalReflectionInsideTheFrontStackLeavesNothingForTheSubstrate) {
  // Dense incidence medium 3.0 onto a substrate of index 1.2 beyond the
  // critical angle (23.6 deg): no wave enters the substrate, so T = 0 and what
  // the absorbing film in front does not reflect it absorbs (A = 1 - R).
  const std::vector<Medium> media = {{3.0, 0, 0}, {2.0, 0.3, 0.05}, {1.2, 0.01, 500.0}, {1.0, 0, 0}};
  const std::vector<Medium> front = {{3.0, 0, 0}, {2.0, 0.3, 0.05}, {1.2, 0.0, 0.0}};
  for (double angle : {30.0, 60.0}) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << angle << " deg, pol " << pol);
      const Triple got = incoherent(media, 1.0, angle, pol);
      const Triple film = solve(Solver::film_stack, front, 1.0, angle, pol);
      EXPECT_EQ(got[0], film[0]);
      EXPECT_EQ(got[1], 0.0);
      EXPECT_EQ(got[2], 1.0 - film[0]);
      EXPECT_GT(got[2], 0.01);
    }
  }
}

TEST(IncidenceMedium, TransmittanceIsReciprocalBetweenTwoDenseMedia) {
  // A lossless stack between two media other than vacuum transmits the same
  // from either end at angles related by Snell's law (n_first sin = n_last sin).
  const std::vector<std::vector<Medium>> stacks = {
      {{1.5, 0, 0}, {2.0, 0, 0.2}, {3.42, 0, 400.0}, {1.38, 0, 0.15}, {1.2, 0, 0}},
      {{1.45, 0, 0}, {3.42, 0, 300.0}, {1.0, 0, 0}},
  };
  for (const auto& media : stacks) {
    for (Any solver : {Any::coherent, Any::film_stack, Any::incoherent}) {
      for (double angle : {0.0, 20.0, 35.0}) {
        const double exit_angle =
            std::asin(media.front().n * std::sin(angle * kPi / 180.0) / media.back().n) * 180.0 / kPi;
        for (int32_t pol : {1, 2}) {
          SCOPED_TRACE(testing::Message()
                       << name(solver) << ", " << media.size() << " layers, " << angle << " deg, pol " << pol);
          const Triple forward = run(solver, media, 1.3, angle, pol);
          const Triple backward = run(solver, reversed(media), 1.3, exit_angle, pol);
          EXPECT_NEAR(forward[1], backward[1], 1e-12);
        }
      }
    }
  }
}

TEST(IncidenceMedium, SolversAgreeForAnAbsorbingIncidenceMedium) {
  // The amplitude/Poynting computation and the transfer-matrix solver are
  // independent; with a zero-thickness absorbing incidence medium both take
  // R and T from the waves at its face and must agree.
  const std::vector<std::vector<Medium>> stacks = {
      {{1.45, 1e-3, 0}, {1.0, 0, 0}},
      {{3.42, 0.02, 0}, {1.37, 0.0, 0.1}, {1.0, 0, 0}},
      {{1.7, 0.1, 0}, {2.1, 0.3, 0.13}, {1.46, 0.0, 0.4}, {3.6, 0.4, 0}},
  };
  for (const auto& media : stacks) {
    for (double angle : {0.0, 15.0, 40.0, 70.0}) {
      for (int32_t pol : {1, 2}) {
        SCOPED_TRACE(testing::Message() << media.size() << " layers, " << angle << " deg, pol " << pol);
        const Triple a = solve(Solver::coherent, media, 2.0, angle, pol);
        const Triple b = solve(Solver::film_stack, media, 2.0, angle, pol);
        EXPECT_NEAR(a[0], b[0], 1e-12);
        EXPECT_NEAR(a[1], b[1], 1e-12);
      }
    }
  }
}

}  // namespace
