// Cross products and the Poynting pattern of the field vectors.
#include <gtest/gtest.h>

#include "complex/vector3.h"

using kelvara::Complex;
using kelvara::ComplexVector3;

namespace {

TEST(Vector3, CrossOfUnitVectors) {
  const ComplexVector3 ex(Complex(1.0), Complex(), Complex());
  const ComplexVector3 ey(Complex(), Complex(1.0), Complex());
  const ComplexVector3 z1 = kelvara::cross(ex, ey);
  const ComplexVector3 z2 = kelvara::cross(ey, ex);
  EXPECT_EQ(z1.z.re, 1.0);
  EXPECT_EQ(z2.z.re, -1.0);
  for (const auto& v : {z1, z2}) {
    EXPECT_EQ(v.x.re, 0.0);
    EXPECT_EQ(v.x.im, 0.0);
    EXPECT_EQ(v.y.re, 0.0);
    EXPECT_EQ(v.y.im, 0.0);
    EXPECT_EQ(v.z.im, 0.0);
  }
}

TEST(Vector3, PoyntingOfSWavePattern) {
  const Complex k(0.3, 0.7), q(1.25, -0.5);
  const ComplexVector3 e(Complex(), Complex(1.0), Complex());
  const ComplexVector3 h(-k, Complex(), q);
  const kelvara::Vector3 s = 0.5 * kelvara::real(kelvara::cross(e, kelvara::conj(h)));
  EXPECT_EQ(s.x, 0.5 * q.re);
  EXPECT_EQ(s.y, 0.0);
  EXPECT_EQ(kelvara::z_component(s), 0.5 * k.re);
}

TEST(Vector3, ScalingPutsTheComponentOnTheLeft) {
  const Complex c(2.0, 3.0);
  const ComplexVector3 v(Complex(1.0, -1.0), Complex(0.5, 2.0), Complex(-4.0, 0.25));
  const ComplexVector3 a = c * v, b = v * c;
  const Complex expect = v.y * c;
  EXPECT_EQ(a.y.re, expect.re);
  EXPECT_EQ(a.y.im, expect.im);
  EXPECT_EQ(b.z.re, (v.z * c).re);
  const ComplexVector3 cv = kelvara::conj(v);
  EXPECT_EQ(cv.x.re, 1.0);
  EXPECT_EQ(cv.x.im, 1.0);
  EXPECT_EQ(kelvara::real(v).z, -4.0);
}

}  // namespace
