// The incoherent C entry points: a real wafer through every form and
// selector, agreement of the forms, and the calls outside the contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"

namespace {

// Compares the raw bit patterns, so it is stricter than ==: +0.0 and -0.0 differ, and two NaNs
// match only when their bits are identical.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Vacuum | oxide 0.1 | silicon 725 (code 1 or 4, or doped code 6) | nitride 0.08 |
// user dispersion 0.05 | vacuum.
struct Wafer {
  // Layer 0 is the incidence medium and has no row. Each later layer has one row of three
  // coefficients and one doping value. Entry 11 of n_rows and k_rows is the third coefficient of
  // row 3, which belongs to layer 4, the code 5 film. Entry 1 of each doping array belongs to the
  // substrate, layer 2.
  std::vector<int32_t> material = {0, 2, 1, 3, 5, 0};
  std::vector<double> thickness = {0.0, 0.1, 725.0, 0.08, 0.05, 0.0};
  std::vector<double> n_rows = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.7, 0, 0, 0};
  std::vector<double> k_rows = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.002, 0, 0, 0};
  std::vector<double> donor = {0.0, 1e18, 0.0, 0.0, 0.0};
  std::vector<double> acceptor = {0.0, 0.0, 0.0, 0.0, 0.0};
  std::vector<double> electron = {0.0, 1e18, 0.0, 0.0, 0.0};
  std::vector<double> hole = {0.0, 1e2, 0.0, 0.0, 0.0};
  int32_t count() const { return static_cast<int32_t>(material.size()); }
  void undoped(double wavelength, double angle, int32_t pol, double* result) const {
    // The 600.0 is the temperature in kelvin. Both forms take the same stack; the doped form only
    // adds the four per-row doping arrays.
    kelvara_multi_incoh_user(count(), wavelength, 600.0, angle, material.data(), thickness.data(), pol, n_rows.data(),
                             k_rows.data(), result);
  }
  void doped(double wavelength, double angle, int32_t pol, double* result) const {
    kelvara_multi_incoh_user_doped(count(), wavelength, 600.0, angle, material.data(), thickness.data(), pol,
                                   n_rows.data(), k_rows.data(), donor.data(), acceptor.data(), electron.data(),
                                   hole.data(), result);
  }
};

// Checks that R and T are non-negative and sum to at most 1, allowing one rounding step. A may dip
// to -1e-15. It must equal (1 - R) - T bit for bit, so the API has to derive A by that exact
// subtraction.
void expect_physical(const double* r) {
  EXPECT_GE(r[0], 0.0);
  EXPECT_GE(r[1], 0.0);
  EXPECT_GE(r[2], -1e-15);
  EXPECT_LE(r[0] + r[1], 1.0 + 1e-15);
  EXPECT_EQ(r[2], (1.0 - r[0]) - r[1]);
}

TEST(IncoherentCApi, WaferIsPhysicalForEverySubstrateCodeAndSelector) {
  // Codes 1 and 4 are plain silicon. The doped form must match the undoped form bit for bit for
  // them, so the doping arrays must not affect them. Code 6 is compared only against itself, since
  // the undoped form treats it as vacuum.
  for (int32_t substrate_code : {1, 4, 6}) {
    Wafer w;
    w.material[2] = substrate_code;
    for (double wavelength : {0.5, 1.15, 8.0}) {
      for (double angle : {0.0, 45.0, 85.0}) {
        for (int32_t pol : {1, 2, 0}) {
          SCOPED_TRACE(testing::Message()
                       << "code " << substrate_code << ", " << wavelength << " um, " << angle << " deg, pol " << pol);
          double d[3];
          w.doped(wavelength, angle, pol, d);
          expect_physical(d);
          if (substrate_code != 6) {
            double u[3];
            w.undoped(wavelength, angle, pol, u);
            for (int q = 0; q < 3; ++q) EXPECT_TRUE(same_bits(u[q], d[q])) << q;
          }
        }
      }
    }
  }
  // Free carriers (1e18 cm^-3 electrons) absorb strongly in the infrared,
  // where undoped silicon is nearly transparent.
  Wafer w;
  double undoped_si[3];
  // At this point material[2] is still 1, so despite the name this is the doped form applied to
  // plain silicon.
  w.doped(8.0, 0.0, 0, undoped_si);
  w.material[2] = 6;
  double doped_si[3];
  w.doped(8.0, 0.0, 0, doped_si);
  // Undoped silicon lets more than 30% through at 8 um. The 1e18 electrons on the substrate row
  // cut T below 1e-3.
  EXPECT_GT(undoped_si[1], 0.3);
  EXPECT_LT(doped_si[1], 1e-3);
}

TEST(IncoherentCApi, DopedCodeIsVacuumInTheUndopedForm) {
  // With code 6 the undoped form sees a vacuum "substrate", the same as code 0.
  Wafer w;
  w.material[2] = 6;
  double six[3];
  w.undoped(1.5, 30.0, 0, six);
  w.material[2] = 0;
  double zero[3];
  w.undoped(1.5, 30.0, 0, zero);
  double core[3];
  // The doped form is called with material[2] already reset to 0. It must agree with the undoped
  // form on the vacuum stack.
  kelvara_multi_incoh_user_doped(w.count(), 1.5, 600.0, 30.0, w.material.data(), w.thickness.data(), 0, w.n_rows.data(),
                                 w.k_rows.data(), w.donor.data(), w.acceptor.data(), w.electron.data(), w.hole.data(),
                                 core);
  for (int q = 0; q < 3; ++q) {
    EXPECT_TRUE(same_bits(six[q], zero[q])) << q;
    EXPECT_TRUE(same_bits(core[q], zero[q])) << q;
  }
}

// A stack of `before` layers, the substrate, and `after` layers; vacuum and
// user-dispersion films, arrays sized exactly for that layer count.
struct Layout {
  const char* what;
  int32_t count;
  int32_t substrate;  // -1: no thicker layer (all equal)
  int32_t incidence_code;
  bool doped;
  bool in_contract;
};

TEST(IncoherentCApi, ContractOnSubstratePositionAndSideCapacities) {
  // Cases that fit the contract have at most 24 layers on each side of the substrate and at most
  // 49 layers in all. Code 5 as the incidence medium is refused in both forms. Code 6 as the
  // incidence medium is refused only in the doped form.
  const Layout layouts[] = {
      {"one layer", 1, 0, 0, false, false},
      {"two layers", 2, 1, 0, true, false},
      {"substrate is layer 0", 4, 0, 0, false, false},
      {"substrate is the exit medium", 4, 3, 0, true, false},
      {"all equal: layer 0 wins", 4, -1, 0, false, false},
      {"24 layers before", 26, 24, 0, false, true},
      {"25 layers before", 27, 25, 0, true, false},
      {"24 layers after", 26, 1, 0, true, true},
      {"25 layers after", 27, 1, 0, false, false},
      {"49 layers, 24 on each side", 49, 24, 0, false, true},
      {"50 layers, 25 after", 50, 24, 0, true, false},
      {"50 layers, 25 before", 50, 25, 0, false, false},
      {"51 layers", 51, 25, 0, false, false},
      {"code 5 on layer 0", 3, 1, 5, false, false},
      {"code 5 on layer 0, doped", 3, 1, 5, true, false},
      {"code 6 on layer 0, doped", 3, 1, 6, true, false},
      {"code 6 on layer 0 is vacuum undoped", 3, 1, 6, false, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const size_t n = static_cast<size_t>(l.count);
    // Every layer starts as a 0.05 um user-dispersion film. The ends are then overwritten with the
    // incidence code and a vacuum exit medium.
    std::vector<int32_t> material(n, 5);
    material[0] = l.incidence_code;
    material[n - 1] = 0;
    std::vector<double> thickness(n, 0.05);
    // For substrate -1 no layer is made thicker. The search then picks layer 0, which is not an
    // inner layer, so the call must be refused.
    if (l.substrate >= 0) thickness[static_cast<size_t>(l.substrate)] = 300.0;
    const std::vector<double> n_rows = [&] {
      std::vector<double> rows(3 * (n - 1), 0.0);
      // Gives row r a third coefficient of 1.5 + 0.01 r and leaves the other two at 0. Adjacent
      // films therefore differ in index.
      for (size_t r = 0; r + 1 < n; ++r) rows[3 * r + 2] = 1.5 + 0.01 * static_cast<double>(r);
      return rows;
    }();
    const std::vector<double> k_rows(3 * (n - 1), 0.0);
    // Holds one value per row. The same array is passed as donor, acceptor, electron and hole.
    const std::vector<double> doping(n - 1, 1e15);
    // The 42.0 past the three outputs is a sentinel. It must survive, proving that no call writes
    // a fourth element.
    double result[4] = {0.0, 0.0, 0.0, 42.0};
    if (l.doped) {
      kelvara_multi_incoh_user_doped(l.count, 1.0, 300.0, 20.0, material.data(), thickness.data(), 0, n_rows.data(),
                                     k_rows.data(), doping.data(), doping.data(), doping.data(), doping.data(), result);
    } else {
      kelvara_multi_incoh_user(l.count, 1.0, 300.0, 20.0, material.data(), thickness.data(), 0, n_rows.data(),
                               k_rows.data(), result);
    }
    EXPECT_EQ(result[3], 42.0);
    // Refused cases must give NaN in all three elements. Accepted cases must give no NaN.
    for (int q = 0; q < 3; ++q) EXPECT_EQ(std::isnan(result[q]), !l.in_contract) << q;
    if (l.in_contract) expect_physical(result);
  }
}

TEST(IncoherentCApi, OutOfRangeCountsReadNothing) {
  // A count of 0 or below, or above 50, must be refused before any array is read. That is why
  // every array pointer is null.
  for (int32_t count : {0, -5, 51}) {
    double result[3] = {0.0, 0.0, 0.0};
    kelvara_multi_incoh_user(count, 1.0, 300.0, 0.0, nullptr, nullptr, 1, nullptr, nullptr, result);
    EXPECT_TRUE(std::isnan(result[0]));
    kelvara_multi_incoh_user_doped(count, 1.0, 300.0, 0.0, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, result);
    EXPECT_TRUE(std::isnan(result[1]));
  }
}

TEST(IncoherentCApi, WaferLitFromNitrideEntersTheSubstrateAtSnellsAngle) {
  // nitride | silicon 725 | vacuum at 5 um, 300 K: nitride is lossless there
  // (n = 1.998), so R and T are the plain incoherent sum of the two bare
  // faces' Fresnel powers, the substrate entered at asin(n0 sin(theta0) / n_S).
  // At 30 deg s R = 0.947; at 45 deg the back face reflects everything
  // (1.998 sin 45 > 1) and T vanishes.
  const double wavelength = 5.0;
  const double n0 = kelvara_nitride_n(wavelength);
  const double ns = kelvara_silicon_n(300.0, wavelength);
  const double ks = kelvara_silicon_k(300.0, wavelength);
  ASSERT_EQ(kelvara_nitride_k(wavelength), 0.0);
  const int32_t material[] = {3, 1, 0};
  const double thickness[] = {0.0, 725.0, 0.0};
  const double rows[6] = {};
  // Gives the s-polarized power reflectance between two real indices, with sin_a the sine of the
  // angle on the incidence side. It returns 1 when Snell's law has no real refracted angle, which
  // is total reflection.
  auto fresnel_s = [](double na, double nb, double sin_a) {
    const double ca = std::sqrt(1.0 - sin_a * sin_a);
    const double sb = na * sin_a / nb;
    if (sb >= 1.0) return 1.0;
    const double cb = std::sqrt(1.0 - sb * sb);
    return std::pow((na * ca - nb * cb) / (na * ca + nb * cb), 2);
  };
  for (double angle : {30.0, 45.0}) {
    SCOPED_TRACE(angle);
    const double sin0 = std::sin(angle * 3.141592653589793 / 180.0);
    const double sin_s = n0 * sin0 / ns;
    // Gives the single-pass power transmission through the silicon along the refracted path d /
    // cos(theta_S). Silicon's k enters here only; both faces use its real index.
    const double tau = std::exp(-4.0 * 3.141592653589793 * ks * 725.0 / (wavelength * std::sqrt(1.0 - sin_s * sin_s)));
    const double r1 = fresnel_s(n0, ns, sin0);
    // At 45 deg, 1.998 * 0.7071 = 1.413 exceeds 1. The lambda therefore returns r2 = 1, which
    // makes the expected T equal 0.
    const double r2 = fresnel_s(ns, 1.0, sin_s);
    // Sums the infinite series of round trips in the substrate; each round trip scales the power
    // by tau^2 r1 r2.
    const double den = 1.0 - tau * tau * r1 * r2;
    double result[3];
    // Selector 2 is s polarization, matching fresnel_s. The all-zero rows are never used, because
    // no layer has code 5.
    kelvara_multi_incoh_user(3, wavelength, 300.0, angle, material, thickness, 2, rows, rows, result);
    // Reflection from inside the substrate back into nitride equals r1, because both indices are
    // taken as real. That is why the front face contributes (1 - r1) squared.
    EXPECT_NEAR(result[0], r1 + (1.0 - r1) * (1.0 - r1) * tau * tau * r2 / den, 1e-12);
    EXPECT_NEAR(result[1], (1.0 - r1) * (1.0 - r2) * tau / den, 1e-12);
    if (angle == 30.0) {
      EXPECT_NEAR(result[0], 0.947, 5e-4);
    }
  }
}

}  // namespace
