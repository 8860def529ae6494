// The coherent C entry points: both forms on every material code, the
// selector, the result array and the calls outside the contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coherent/coherent_stack.h"
#include "kelvara/kelvara.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Vacuum | silica 0.1 | nitride 0.08 | user dispersion 0.05 | silicon 0.3 |
// silicon (code 4) 0.2 | doped silicon 0.15 | vacuum. Rows r for layer r+1.
struct Specimen {
  std::vector<int32_t> material = {0, 2, 3, 5, 1, 4, 6, 0};
  std::vector<double> thickness = {0.0, 0.1, 0.08, 0.05, 0.3, 0.2, 0.15, 0.0};
  std::vector<double> n_rows = std::vector<double>(21, 0.0);
  std::vector<double> k_rows = std::vector<double>(21, 0.0);
  std::vector<double> donor = std::vector<double>(7, 0.0);
  std::vector<double> acceptor = std::vector<double>(7, 0.0);
  std::vector<double> electron = std::vector<double>(7, 0.0);
  std::vector<double> hole = std::vector<double>(7, 0.0);
  Specimen() {
    n_rows[3 * 2 + 2] = 1.8;  // layer 3: n = 1.8, k = 0.01
    k_rows[3 * 2 + 2] = 0.01;
    donor[5] = 1e19;  // layer 6: n-type
    electron[5] = 1e19;
    hole[5] = 1e1;
  }
  int32_t count() const { return static_cast<int32_t>(material.size()); }
  void undoped(double wavelength, double angle, int32_t pol, double* result) const {
    kelvara_multi_coh_user(count(), wavelength, 300.0, angle, material.data(), thickness.data(), pol, n_rows.data(),
                           k_rows.data(), result);
  }
  void doped(double wavelength, double angle, int32_t pol, double* result) const {
    kelvara_multi_coh_user_doped(count(), wavelength, 300.0, angle, material.data(), thickness.data(), pol,
                                 n_rows.data(), k_rows.data(), donor.data(), acceptor.data(), electron.data(),
                                 hole.data(), result);
  }
};

TEST(CoherentCApi, EveryCodeGivesPhysicalValuesInBothForms) {
  const Specimen sp;
  for (double wavelength : {0.4, 1.0, 5.0}) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << wavelength << " um, pol " << pol);
      double u[3];
      double d[3];
      sp.undoped(wavelength, 40.0, pol, u);
      sp.doped(wavelength, 40.0, pol, d);
      for (const double* r : {u, d}) {
        EXPECT_GE(r[0], 0.0);
        EXPECT_GE(r[1], 0.0);
        EXPECT_GE(r[2], -1e-15);
        EXPECT_LE(r[0] + r[1], 1.0 + 1e-15);
        EXPECT_EQ(r[2], (1.0 - r[0]) - r[1]);
      }
      EXPECT_NE(u[0], d[0]);  // the doped layer is vacuum in the undoped form
    }
  }
}

TEST(CoherentCApi, FormsAgreeBitForBitWithoutDopedLayers) {
  // Code 6 read as vacuum in the undoped form; replacing it by code 0 gives a
  // stack that all three entry points must compute identically.
  Specimen sp;
  double with_six[3];
  sp.undoped(1.2, 55.0, 0, with_six);
  sp.material[6] = 0;
  for (int32_t pol : {1, 2, 3}) {
    SCOPED_TRACE(pol);
    double u[3];
    double d[3];
    double core[3];
    sp.undoped(1.2, 55.0, pol, u);
    sp.doped(1.2, 55.0, pol, d);
    kelvara_multi_coh_user_doped(sp.count(), 1.2, 300.0, 55.0, sp.material.data(), sp.thickness.data(), pol,
                                 sp.n_rows.data(), sp.k_rows.data(), sp.donor.data(), sp.acceptor.data(),
                                 sp.electron.data(), sp.hole.data(), core);
    for (int q = 0; q < 3; ++q) {
      EXPECT_TRUE(same_bits(u[q], d[q])) << q;
      EXPECT_TRUE(same_bits(u[q], core[q])) << q;
    }
  }
  double vacuum[3];
  sp.undoped(1.2, 55.0, 0, vacuum);
  for (int q = 0; q < 3; ++q) EXPECT_TRUE(same_bits(vacuum[q], with_six[q])) << q;
}

TEST(CoherentCApi, WritesExactlyThreeResults) {
  const Specimen sp;
  double result[4] = {7.0, 7.0, 7.0, 7.0};
  sp.doped(2.0, 10.0, 1, result);
  EXPECT_NE(result[0], 7.0);
  EXPECT_EQ(result[3], 7.0);
}

TEST(CoherentCApi, CallsOutsideTheContractGiveNaN) {
  // Arrays sized exactly as a call of that layer count would use them
  // (N codes and thicknesses, N-1 rows), so AddressSanitizer reports any read
  // of row -1 or beyond the stores.
  struct Case {
    const char* what;
    int32_t count;
    int32_t incidence_code;
    bool doped;
  };
  const Case cases[] = {
      {"no layer", 0, 0, false},
      {"negative count", -2, 0, true},
      {"51 layers", 51, 0, false},
      {"51 layers, doped", 51, 0, true},
      {"code 5 on layer 0", 3, 5, false},
      {"code 5 on layer 0, doped", 3, 5, true},
      {"code 6 on layer 0, doped", 3, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.count > 0 ? static_cast<size_t>(c.count) : 0;
    std::vector<int32_t> material(n, 5);
    if (n > 0) material[0] = c.incidence_code;
    const std::vector<double> thickness(n, 0.1);
    const std::vector<double> rows(n > 0 ? 3 * (n - 1) : 0, 1.0);
    const std::vector<double> doping(n > 0 ? n - 1 : 0, 1e15);
    double result[4] = {0.0, 0.0, 0.0, 42.0};
    if (c.doped) {
      kelvara_multi_coh_user_doped(c.count, 1.0, 300.0, 0.0, material.data(), thickness.data(), 0, rows.data(),
                                   rows.data(), doping.data(), doping.data(), doping.data(), doping.data(), result);
    } else {
      kelvara_multi_coh_user(c.count, 1.0, 300.0, 0.0, material.data(), thickness.data(), 0, rows.data(), rows.data(),
                             result);
    }
    EXPECT_TRUE(std::isnan(result[0]));
    EXPECT_TRUE(std::isnan(result[1]));
    EXPECT_TRUE(std::isnan(result[2]));
    EXPECT_EQ(result[3], 42.0);
  }
  // Code 6 on layer 0 is vacuum in the undoped form, inside the contract.
  const int32_t material[] = {6, 5, 0};
  const double thickness[] = {0.0, 0.1, 0.0};
  const double rows[] = {0.0, 0.0, 1.5, 0.0, 0.0, 1.0};
  double result[3];
  kelvara_multi_coh_user(3, 1.0, 300.0, 0.0, material, thickness, 1, rows, rows, result);
  EXPECT_TRUE(std::isfinite(result[0]));
}

TEST(CoherentCApi, SilicaIncidenceMediumGivesTheFresnelReflectanceOfItsRealIndex) {
  // silica | vacuum at 1 um: silica absorbs a little (k > 0), which must not
  // upset the interface: R_s is Fresnel's with n = Re(N), 0.0369 at 10 deg
  // (it was 27 with a complex Snell invariant), in both coherent forms.
  const double n = kelvara_silica_n(1.0);
  ASSERT_GT(kelvara_silica_k(1.0), 0.0);
  const int32_t material[] = {2, 0};
  const double thickness[] = {0.0, 0.0};
  const double rows[3] = {};
  const double sin0 = std::sin(10.0 * 3.141592653589793 / 180.0);
  const double c0 = std::sqrt(1.0 - sin0 * sin0);
  const double c1 = std::sqrt(1.0 - n * n * sin0 * sin0);
  const double rs = std::pow((n * c0 - c1) / (n * c0 + c1), 2);
  double plain[3];
  double doped[3];
  kelvara_multi_coh_user(2, 1.0, 300.0, 10.0, material, thickness, 2, rows, rows, plain);
  kelvara_multi_coh_user_doped(2, 1.0, 300.0, 10.0, material, thickness, 2, rows, rows, rows, rows, rows, rows, doped);
  EXPECT_NEAR(plain[0], rs, 1e-6);
  EXPECT_NEAR(plain[0], 0.0369, 1e-4);
  EXPECT_NEAR(plain[1], 1.0 - rs, 1e-6);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plain[i], doped[i]);
}

}  // namespace
