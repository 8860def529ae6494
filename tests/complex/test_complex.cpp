// Branch rules and exact identities of Kelvara's complex number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "complex/complex.h"

using kelvara::Complex;

namespace {

struct ArgCase {
  double re, im, expected;
};

TEST(ComplexArg, AxesZerosAndQuadrants) {
  const ArgCase cases[] = {
      {0.0, 0.0, 0.0},
      {-0.0, 0.0, 0.0},
      {0.0, 2.0, kelvara::kHalfPi},
      {-0.0, 2.0, kelvara::kHalfPi},
      {0.0, -2.0, kelvara::kThreeHalvesPi},
      {-1.0, 0.0, kelvara::kPi},
      {-1.0, -0.0, kelvara::kPi},
      {1.0, 0.0, 0.0},
      {1.0, -1.0, std::atan(-1.0) + kelvara::kTwoPi},
      {-1.0, -1.0, std::atan(1.0) + kelvara::kPi},
      {1e-300, 1e300, kelvara::kHalfPi},  // quotient overflows to +inf
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelvara::arg(Complex(c.re, c.im)), c.expected) << c.re << " " << c.im;
  }
  // Just below the positive real axis the argument is just under 2*pi.
  const double below = kelvara::arg(Complex(1.0, -1e-3));
  EXPECT_LT(below, kelvara::kTwoPi);
  EXPECT_GT(below, 6.28);
}

TEST(ComplexModulus, ExactOnAxesAndThroughArgumentElsewhere) {
  EXPECT_EQ(kelvara::modulus(Complex(0.0, 0.0)), 0.0);
  EXPECT_EQ(kelvara::modulus(Complex(-3.0, 0.0)), 3.0);
  EXPECT_EQ(kelvara::modulus(Complex(0.0, -2.0)), 2.0);
  EXPECT_EQ(kelvara::modulus(Complex(3.0, 4.0)), 4.0 / std::sin(std::atan(4.0 / 3.0)));
  EXPECT_NEAR(kelvara::modulus(Complex(3.0, 4.0)), 5.0, 1e-15);
  const double theta = std::atan(-1.0) + kelvara::kTwoPi;  // |sin| == |cos|: the sine branch
  EXPECT_EQ(kelvara::modulus(Complex(1.0, -1.0)), -1.0 / std::sin(theta));
  EXPECT_NEAR(kelvara::modulus(Complex(1.0, -1.0)), std::sqrt(2.0), 1e-15);
  // |s| < |c| takes the real part over the cosine.
  const double t2 = std::atan(0.5);
  EXPECT_EQ(kelvara::modulus(Complex(2.0, 1.0)), 2.0 / std::cos(t2));
}

TEST(ComplexSqrt, UpperHalfPlaneBranch) {
  const Complex four = kelvara::sqrt(Complex(4.0, 0.0));
  EXPECT_EQ(four.re, 2.0);
  EXPECT_EQ(four.im, 0.0);
  const Complex zero = kelvara::sqrt(Complex(0.0, 0.0));
  EXPECT_EQ(zero.re, 0.0);
  EXPECT_EQ(zero.im, 0.0);
  // sqrt(-4) = 2 cos(pi/2) + 2i: the real part is 2 * 6.1e-17, not 0.
  const Complex neg = kelvara::sqrt(Complex(-4.0, 0.0));
  EXPECT_EQ(neg.re, 2.0 * std::cos(kelvara::kHalfPi));
  EXPECT_GT(neg.re, 0.0);
  EXPECT_EQ(neg.im, 2.0);
  const Complex a = kelvara::sqrt(Complex(3.0, 4.0));
  EXPECT_NEAR(a.re, 2.0, 1e-15);
  EXPECT_NEAR(a.im, 1.0, 1e-15);
  const Complex b = kelvara::sqrt(Complex(-3.0, -4.0));  // not (1, -2): the root with Im >= 0
  EXPECT_NEAR(b.re, -1.0, 1e-15);
  EXPECT_NEAR(b.im, 2.0, 1e-15);
  const Complex c = kelvara::sqrt(Complex(4.0, -1e-300));  // across the cut: near -2
  EXPECT_NEAR(c.re, -2.0, 1e-15);
  EXPECT_GE(c.im, 0.0);
  EXPECT_LT(c.im, 1e-15);
  for (double re : {-5.0, -1e-3, 0.0, 2.0}) {
    for (double im : {-7.0, -1e-9, 0.0, 3.0}) {
      EXPECT_GE(kelvara::sqrt(Complex(re, im)).im, 0.0) << re << " " << im;
    }
  }
}

TEST(ComplexDivision, ThroughTheModulus) {
  const Complex q = 1.0 / Complex(0.0, 1.0);
  EXPECT_EQ(q.re, 0.0);
  EXPECT_EQ(q.im, -1.0);
  const Complex w(3.0, 4.0);
  const double m = kelvara::modulus(w);
  const Complex u(3.0 / m, -4.0 / m);
  const Complex v(1.0 / m, 2.0 / m);
  const Complex d = Complex(1.0, 2.0) / w;
  EXPECT_EQ(d.re, u.re * v.re - u.im * v.im);
  EXPECT_EQ(d.im, u.im * v.re + u.re * v.im);
  EXPECT_NEAR(d.re, 0.44, 1e-15);
  EXPECT_NEAR(d.im, 0.08, 1e-15);
  const Complex inf = Complex(1.0, 1.0) / Complex(0.0, 0.0);
  EXPECT_FALSE(std::isfinite(inf.re) && std::isfinite(inf.im));
}

TEST(ComplexArithmetic, MixedOperandsTouchOnlyWhatTheyShould) {
  const Complex z(1.5, -2.5);
  const Complex a = 1.0 + z;
  EXPECT_EQ(a.re, 2.5);
  EXPECT_EQ(a.im, -2.5);
  const Complex b = 2.0 * z;
  EXPECT_EQ(b.re, 3.0);
  EXPECT_EQ(b.im, -5.0);
  const Complex c = 1.0 - z;
  EXPECT_EQ(c.re, -0.5);
  EXPECT_EQ(c.im, 2.5);
  const Complex p = Complex(1.0, 2.0) * Complex(3.0, -1.0);
  EXPECT_EQ(p.re, 5.0);
  EXPECT_EQ(p.im, 5.0);
  const Complex e = kelvara::exp(Complex(0.0, kelvara::kPi));
  EXPECT_EQ(e.re, -1.0);
  EXPECT_EQ(e.im, std::sin(kelvara::kPi));
  const Complex n = -z;
  EXPECT_EQ(n.re, -1.5);
  EXPECT_EQ(n.im, 2.5);
  EXPECT_EQ(kelvara::conj(z).im, 2.5);
  EXPECT_EQ(Complex().re, 0.0);
  EXPECT_EQ(Complex(7.0).im, 0.0);
}

// The build compiles the arithmetic path it asks for: the plain one under
// KELVARA_PLAIN_ARITHMETIC (preset plain-arithmetic, whose golden checks are
// meaningful only if it does), the packed one wherever the target has SSE2.
TEST(ComplexArithmetic, BuiltOnThePathTheBuildSelects) {
#if defined(KELVARA_PLAIN_ARITHMETIC)
  const bool packed_expected = false;
#elif defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  const bool packed_expected = true;
#else
  const bool packed_expected = false;
#endif
#if defined(KELVARA_PACKED_DOUBLES)
  const bool packed = true;
#else
  const bool packed = false;
#endif
  EXPECT_EQ(packed, packed_expected);
}

}  // namespace
