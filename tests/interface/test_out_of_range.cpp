// Physical inputs out of range at the C API: not refused, computed as the
// formulas give them. Each case checks what include/kelvara/kelvara.h says
// such an input gives (NaN, or finite values; the symmetries it states), so
// the documentation cannot drift from the library.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"

namespace {

// vacuum | silica 0.1 | silicon 725 | vacuum, and the same with doped silicon.
const int32_t kWafer[4] = {0, 2, 1, 0};
const int32_t kDopedWafer[4] = {0, 2, 6, 0};
const double kThickness[4] = {0.0, 0.1, 725.0, 0.0};
const double kZeros[12] = {};
const double kDonors[3] = {0.0, 1e18, 0.0};
const double kCarriers[3] = {0.0, 1e18, 0.0};

struct Call {
  double wavelength = 2.0, temperature = 300.0, angle = 30.0;
  const int32_t* material = kWafer;
  const double* thickness = kThickness;
};

// R, T, A of the four stack functions and the two hemispherical values
// (repeated three times, to keep one layout).
std::vector<double> every_result(const Call& c) {
  std::vector<double> out;
  double r[3];
  kelvara_multi_coh_user_doped(4, c.wavelength, c.temperature, c.angle, c.material, c.thickness, 3, kZeros, kZeros,
                               kDonors, kZeros, kCarriers, kCarriers, r);
  out.insert(out.end(), r, r + 3);
  kelvara_multi_incoh_user_doped(4, c.wavelength, c.temperature, c.angle, c.material, c.thickness, 3, kZeros, kZeros,
                                 kDonors, kZeros, kCarriers, kCarriers, r);
  out.insert(out.end(), r, r + 3);
  out.push_back(kelvara_hemi_coh(4, c.wavelength, c.temperature, c.material, c.thickness, 3, kZeros, kZeros, kDonors,
                                 kZeros, kCarriers, kCarriers));
  out.push_back(kelvara_hemi_incoh(4, c.wavelength, c.temperature, c.material, c.thickness, 3, kZeros, kZeros, kDonors,
                                   kZeros, kCarriers, kCarriers));
  return out;
}

enum class Gives { nan, finite };

TEST(OutOfRange, StackFunctionsGiveWhatTheHeaderSays) {
  const double negative_film[4] = {0.0, -0.1, 725.0, 0.0};
  const double negative_substrate[4] = {0.0, 0.1, -725.0, 0.0};
  struct Case {
    const char* what;
    Call call;
    Gives gives;
    bool hemispherical_too;  // the hemispherical sums take no angle
  };
  const Case cases[] = {
      {"negative film thickness", {2.0, 300.0, 30.0, kWafer, negative_film}, Gives::finite, true},
      {"negative substrate thickness", {2.0, 300.0, 30.0, kWafer, negative_substrate}, Gives::finite, true},
      {"wavelength 0", {0.0}, Gives::nan, true},
      {"negative wavelength", {-2.0}, Gives::finite, true},
      {"angle 90", {2.0, 300.0, 90.0}, Gives::nan, false},
      {"angle 120", {2.0, 300.0, 120.0}, Gives::finite, false},
      {"temperature 0, silicon", {2.0, 0.0}, Gives::finite, true},
      {"temperature 0, doped silicon", {2.0, 0.0, 30.0, kDopedWafer}, Gives::nan, true},
      {"negative temperature, silicon", {2.0, -300.0}, Gives::nan, true},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = every_result(c.call);
    const std::size_t checked = c.hemispherical_too ? got.size() : 6;
    for (std::size_t i = 0; i < checked; ++i) {
      if (c.gives == Gives::nan) {
        EXPECT_TRUE(std::isnan(got[i])) << c.what << ", result " << i << ": " << got[i];
      } else {
        EXPECT_TRUE(std::isfinite(got[i])) << c.what << ", result " << i << ": " << got[i];
      }
    }
  }
  // A negative angle gives the results of its magnitude.
  Call minus, plus;
  minus.angle = -30.0;
  const auto a = every_result(minus), b = every_result(plus);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << "result " << i;
  // A negative temperature leaves stacks of temperature-independent materials alone.
  const int32_t films[4] = {0, 2, 3, 0};
  const double thin[4] = {0.0, 0.1, 0.2, 0.0};
  Call cold{2.0, -300.0, 30.0, films, thin}, warm{2.0, 300.0, 30.0, films, thin};
  const auto c = every_result(cold), d = every_result(warm);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c[i], d[i]) << "result " << i;
}

TEST(OutOfRange, MaterialAndCarrierFunctionsGiveWhatTheHeaderSays) {
  EXPECT_TRUE(std::isfinite(kelvara_silicon_n(0.0, 2.0)) && std::isfinite(kelvara_silicon_k(0.0, 2.0)));
  EXPECT_TRUE(std::isnan(kelvara_silicon_k(-300.0, 2.0)));
  for (double wavelength : {0.0, -2.0}) {
    EXPECT_TRUE(std::isfinite(kelvara_silicon_n(300.0, wavelength)));
    EXPECT_TRUE(std::isfinite(kelvara_silicon_k(300.0, wavelength)));
    // Below the tables: n at its end value, k = 0.
    EXPECT_EQ(kelvara_silica_n(wavelength), kelvara_silica_n(0.01));
    EXPECT_EQ(kelvara_silica_k(wavelength), 0.0);
    EXPECT_EQ(kelvara_nitride_n(wavelength), kelvara_nitride_n(0.01));
    EXPECT_EQ(kelvara_nitride_k(wavelength), 0.0);
  }
  double nk[2];
  for (const auto& [wavelength, temperature] : {std::pair{2.0, 0.0}, {2.0, -300.0}, {0.0, 300.0}}) {
    kelvara_doped_silicon_index(wavelength, temperature, 1e19, 0.0, 1e25, 1e10, nk);
    EXPECT_TRUE(std::isnan(nk[0]) && std::isnan(nk[1])) << wavelength << " µm, " << temperature << " K";
  }
  kelvara_doped_silicon_index(-2.0, 300.0, 1e19, 0.0, 1e25, 1e10, nk);
  EXPECT_TRUE(std::isfinite(nk[0]) && std::isfinite(nk[1]));

  double carriers[2];
  testing::internal::CaptureStdout();
  kelvara_carrier_concentration(1e16, 0.0, 0.045, 0.045, 0.0, carriers);
  const std::string at_zero = testing::internal::GetCapturedStdout();
  EXPECT_EQ(carriers[0], 0.0);
  EXPECT_EQ(carriers[1], 0.0);
  testing::internal::CaptureStdout();
  kelvara_carrier_concentration(1e16, 0.0, 0.045, 0.045, -300.0, carriers);
  const std::string below_zero = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::isnan(carriers[0]) && std::isnan(carriers[1]));
  for (const std::string& written : {at_zero, below_zero}) {
    ASSERT_FALSE(written.empty());
    for (std::size_t i = 0; i < written.size(); i += 3) EXPECT_EQ(written.substr(i, 3), "\n-1");
  }

  const double index[6] = {1.0, 0.0, 1.45, 0.0, 3.4, 0.01};
  const double negative[3] = {0.0, -0.1, 0.0}, positive[3] = {0.0, 0.1, 0.0};
  double out[3];
  kelvara_film_stack_rt(3, negative, index, 2.0, 30.0, out, 3);
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]));
  for (const auto& [wavelength, angle] : {std::pair{0.0, 30.0}, {2.0, 90.0}}) {
    kelvara_film_stack_rt(3, positive, index, wavelength, angle, out, 3);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2])) << wavelength << " µm, " << angle;
  }
  kelvara_film_stack_rt(3, positive, index, 2.0, 120.0, out, 3);
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]));
}

}  // namespace
