// Kelvara's own double-precision complex number.
//
// The transcendental operations go through the polar form with the argument
// taken in [0, 2*pi). That fixes the branch of the square root: every root lies
// in the closed upper half-plane (imaginary part >= 0), with the cut along the
// positive real axis. The optics rely on this to pick the decaying normal
// wave-vector component in absorbing media, so std::complex (whose root has a
// non-negative real part, and whose modulus and quotient round differently)
// must not be used in its place.
//
// Every formula below is written with the operand order and grouping that fixes
// its last bit; do not "simplify" them.
#pragma once

#include <cmath>

// Packed-double (SSE2) instructions where the target has them, else the plain
// path: the same operations on each part in turn, with the same bits.
// KELVARA_PLAIN_ARITHMETIC (the CMake option of that name, preset
// plain-arithmetic) selects the plain path on every target, so that it is
// built and checked against the golden results here too.
#if !defined(KELVARA_PLAIN_ARITHMETIC) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define KELVARA_PACKED_DOUBLES 1
#endif

namespace kelvara {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalvesPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;

// Default construction leaves both parts unset, so that the per-layer scratch
// arrays of an evaluation are not cleared on every call (each entry is written
// before it is read); Complex() and Complex{} are 0 + 0i.
struct Complex {
  double re;
  double im;

  Complex() = default;
  constexpr Complex(double x) : re(x), im(0.0) {}  // NOLINT: implicit, x + 0i
  constexpr Complex(double a, double b) : re(a), im(b) {}
};

static_assert(sizeof(Complex) == 2 * sizeof(double), "Complex is two adjacent doubles");

inline double real(const Complex& z) { return z.re; }
inline double imag(const Complex& z) { return z.im; }

inline Complex operator-(const Complex& z) { return Complex(-z.re, -z.im); }
inline Complex operator+(const Complex& z, const Complex& w) { return Complex(w.re + z.re, w.im + z.im); }
inline Complex operator+(double x, const Complex& z) { return Complex(x + z.re, z.im); }
inline Complex operator-(const Complex& z, const Complex& w) { return Complex(z.re - w.re, z.im - w.im); }
inline Complex operator-(double x, const Complex& z) { return Complex(x - z.re, -z.im); }
inline Complex operator*(const Complex& z, const Complex& w) {
  return Complex(w.re * z.re - w.im * z.im, w.im * z.re + w.re * z.im);
}
inline Complex operator*(double x, const Complex& z) { return Complex(x * z.re, x * z.im); }
inline Complex operator*(const Complex& z, double x) { return Complex(x * z.re, x * z.im); }
// Both parts divided by x: two correctly rounded quotients, formed in one
// packed division where the target has one (the same two IEEE quotients).
// The parts are packed and unpacked in registers: they are usually computed
// just before, and a 16-byte load of two fresh 8-byte stores (or the reverse)
// waits for the stores to retire instead of being forwarded.
inline Complex operator/(const Complex& z, double x) {
#if defined(KELVARA_PACKED_DOUBLES)
  const __m128d q = _mm_div_pd(_mm_set_pd(z.im, z.re), _mm_set1_pd(x));
  return Complex(_mm_cvtsd_f64(q), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q)));
#else
  return Complex(z.re / x, z.im / x);
#endif
}

// There is deliberately no Complex + double, Complex - double or compound
// assignment: callers put the double on the left (1 + z, 2 * z).
Complex operator+(const Complex&, double) = delete;
Complex operator-(const Complex&, double) = delete;

inline Complex conj(const Complex& z) { return Complex(z.re, -z.im); }

// Argument in [0, 2*pi). The quotient im/re is formed even when it overflows
// (atan(+-inf) = +-pi/2). Both zeros of re take the axis branch; the negative
// real axis gives exactly pi for either sign of a zero imaginary part.
inline double arg(const Complex& z) {
  if (z.re == 0.0) {
    if (z.im > 0.0) return kHalfPi;
    if (z.im < 0.0) return kThreeHalvesPi;
    return 0.0;
  }
  const double q = z.im / z.re;
  const double a = std::atan(q);
  if (z.re < 0.0) return a + kPi;
  if (z.re > 0.0 && z.im < 0.0) return a + kTwoPi;
  return a;
}

// Modulus through the argument (not a hypotenuse formula). On the four half-axes
// the exact component magnitude is returned; elsewhere re/cos or im/sin,
// whichever divisor is larger in magnitude.
// Modulus from an argument theta = arg(z) already computed.
inline double modulus_at(const Complex& z, double theta) {
  if (theta == kHalfPi) return std::fabs(z.im);
  if (theta == kThreeHalvesPi) return std::fabs(z.im);
  if (theta == 0.0) return std::fabs(z.re);
  if (theta == kPi) return std::fabs(z.re);
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  if (std::fabs(s) < std::fabs(c)) return z.re / c;
  return z.im / s;
}

inline double modulus(const Complex& z) { return modulus_at(z, arg(z)); }

// The part of a quotient z / w that depends on the divisor alone: its modulus
// m = |w| and the unit factor conj(w) / m. Prepared once, it serves every
// quotient by w with the bits the quotient by w itself gives. The unit factor
// comes first: it is written as one 16-byte pair and read back as one (behind
// an 8-byte modulus the pair straddles two stores, and a load that straddles
// stores waits for them instead of being forwarded).
struct Divisor {
  Complex unit;
  double modulus;
};

inline Divisor divisor(const Complex& w) {
  const double m = modulus(w);
  return Divisor{conj(w) / m, m};
}

// The unit factor u = conj(w) / |w| applied to v = z / |w|: u * v.
inline Complex times_unit(const Complex& v, const Complex& u) {
  return Complex(u.re * v.re - u.im * v.im, u.im * v.re + u.re * v.im);
}

// Quotient through the modulus: (z / |w|) * (conj(w) / |w|).
inline Complex operator/(const Complex& z, const Divisor& d) { return times_unit(z / d.modulus, d.unit); }

// z / d and (-z) / d with one division: IEEE division is odd in its dividend,
// so (-z) / |w| is exactly -(z / |w|), and the rest of the quotient is formed
// as for any other dividend (only a NaN's sign bit may differ).
inline void opposite_quotients(const Complex& z, const Divisor& d, Complex& plus, Complex& minus) {
  const Complex v = z / d.modulus;
  plus = times_unit(v, d.unit);
  minus = times_unit(-v, d.unit);
}

inline Complex operator/(double x, const Divisor& d) { return (x / d.modulus) * d.unit; }

// Two divisors prepared side by side, each exactly as divisor() prepares it:
// the two chains of argument, modulus and unit factor are independent, and
// written next to each other their math-library calls overlap.
inline void divisor_pair(const Complex& w0, const Complex& w1, Divisor& d0, Divisor& d1) {
  const double theta0 = arg(w0);
  const double theta1 = arg(w1);
  const double m0 = modulus_at(w0, theta0);
  const double m1 = modulus_at(w1, theta1);
  d0 = Divisor{conj(w0) / m0, m0};
  d1 = Divisor{conj(w1) / m1, m1};
}

inline Complex operator/(const Complex& z, const Complex& w) { return z / divisor(w); }

inline Complex operator/(double x, const Complex& z) { return x / divisor(z); }

// cos h + i sin h. The compiler forms the sine and cosine of one angle in one
// library call that writes both to memory; read back as one 16-byte pair, two
// fresh 8-byte stores are not forwarded and the load waits for them, so each
// is first brought into a register of its own (an empty asm statement that
// takes the value in an SSE register; no instruction, the same bits).
#if defined(KELVARA_PACKED_DOUBLES) && defined(__GNUC__)
inline double in_register(double x) {
  asm("" : "+x"(x));
  return x;
}
#else
inline double in_register(double x) { return x; }
#endif

inline Complex cos_i_sin(double h) { return Complex(in_register(std::cos(h)), in_register(std::sin(h))); }

inline Complex exp(const Complex& z) {
  const double m = std::exp(z.re);
  const Complex c = cos_i_sin(z.im);
  return m * c;
}

// Principal root in the closed upper half-plane: sqrt(|z|) * e^(i*arg(z)/2).
// The argument is formed once and serves the modulus too; e^(i*h) is
// cos h + i sin h directly (its modulus factor e^0 is exactly 1).
inline Complex sqrt(const Complex& z) {
  const double theta = arg(z);
  const double r = std::sqrt(modulus_at(z, theta));
  const double h = theta * 0.5;
  const Complex e = cos_i_sin(h);
  return r * e;
}

}  // namespace kelvara
