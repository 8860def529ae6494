// 2x2 transfer-matrix solver for a coherent film stack.
//
// Every medium j has a dynamical matrix D_j, which maps its forward and
// backward amplitudes to the tangential fields at an interface, and a diagonal
// propagation matrix P_j = diag(e^(-i*delta_j), e^(+i*delta_j)) with the phase
// thickness delta_j = 2*pi*N_j*cos(theta_j)*d_j/lambda. The product
//   M_0 = P_0 Dinv_0 D_1 P_1 Dinv_1 D_2 ... D_(count-1)
// relates the amplitudes in medium 0 to those in the exit medium. For p the
// amplitudes are those of the tangential magnetic field (a forward wave has
// E/H = c_j/N_j), for s those of the electric field (H/E = N_j*c_j); vacuum
// impedance factors cancel and are left out.
#include "coherent/film_stack.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "complex/complex_pair.h"
#include "complex/staged.h"
#include "stack/layer_stack.h"

namespace kelvara {

namespace {

// 2x2 complex matrix, [row][column].
struct Matrix2 {
  Complex e[2][2];
};

// Complex cosine of the propagation angle in medium j, from Snell's law
// N_j sin(theta_j) = n_0 sin(theta_0) with the real part n_0 = Re(N_0) of the
// incidence medium's index (`n0_real`, given as n_0 + 0i); s2 = sin^2(theta_0).
// The invariant must be real: a complex one from an absorbing medium 0 would
// put the upper-half-plane root of a lossless medium on a backward-running
// wave. The square root of Complex lies in the upper half-plane, the decaying
// side in absorbing media. `nj` is N_j prepared as a divisor.
// (The radicand is formed here, its root with those of the other media.)
Complex propagation_radicand(double s2, const Complex& n0_real, const Divisor& nj) {
  return 1.0 - (((s2 * n0_real) * n0_real) / nj) / nj;
}

// Diagonal of P_j: e^(-i*delta_j) and e^(+i*delta_j), both exponentials
// evaluated (neither derived from the other).
void propagation_diagonal(const Complex& nj, const Complex& cj, double dj, double wavelength, Complex* p) {
  const Complex x = ((((Complex(0.0, -2.0) * kPi) * nj) * cj) * dj) / wavelength;
  const Complex y = ((((Complex(0.0, 2.0) * kPi) * nj) * cj) * dj) / wavelength;
  p[0] = exp(x);
  p[1] = exp(y);
}

// What the dynamical matrices of medium j divide by, N_j and c_j = cos(theta_j),
// each prepared once; c_over_n = c_j / N_j also enters the p power factors.
struct MediumDivisors {
  Divisor n;
  Divisor c;
  Complex c_over_n;
};

// R, T, A of one polarization from |r| and |t|; `exit_factor` and
// `incidence_factor` turn |t|^2 into a power ratio.
void powers(double abs_r, double abs_t, double exit_factor, double incidence_factor, double* rta) {
  rta[0] = abs_r * abs_r;
  rta[1] = ((exit_factor * abs_t) * abs_t) / incidence_factor;
  rta[2] = (1.0 - rta[1]) - rta[0];
}

// Dynamical matrices and their closed-form inverses.
Matrix2 dynamical_p(const Complex& cj, const MediumDivisors& d) {
  return Matrix2{{{Complex(1.0), Complex(1.0)}, {d.c_over_n, (-cj) / d.n}}};
}
// Their off-diagonal entries are opposite quotients by c_j: (+-0.5 N_j) / c_j
// and (+-0.5 / N_j) / c_j, the negative dividend exactly the negated positive one.
Matrix2 dynamical_p_inverse(const Complex& nj, const MediumDivisors& d) {
  Complex plus;
  Complex minus;
  opposite_quotients(0.5 * nj, d.c, plus, minus);
  return Matrix2{{{Complex(0.5), plus}, {Complex(0.5), minus}}};
}
Matrix2 dynamical_s(const Complex& nj, const Complex& cj) {
  return Matrix2{{{Complex(1.0), Complex(1.0)}, {nj * cj, -nj * cj}}};
}
Matrix2 dynamical_s_inverse(const MediumDivisors& d) {
  Complex plus;
  Complex minus;
  opposite_quotients(0.5 / d.n, d.c, plus, minus);
  return Matrix2{{{Complex(0.5), plus}, {Complex(0.5), minus}}};
}

// The matrices of p (lane 0) and s (lane 1) side by side.
struct Matrix2Pair {
  ComplexPair e[2][2];
};

Matrix2Pair pair_of(const Matrix2& p, const Matrix2& s) {
  Matrix2Pair m;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) m.e[r][c] = pair_of(p.e[r][c], s.e[r][c]);
  }
  return m;
}

// The step below is worth inlining into its one caller (its operands then
// stay in registers), which the compiler does not do by itself.
#if defined(__GNUC__)
#define KELVARA_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KELVARA_ALWAYS_INLINE inline
#endif

// M_j = P_j Dinv_j D_(j+1) M_(j+1), element (r, c) accumulated from zero over
// k (outer) and l (inner) of ((Dinv_j[r][k] D_(j+1)[k][l]) P_j[r][r]) M_(j+1)[l][c],
// for p and s at once (P_j is common to both).
KELVARA_ALWAYS_INLINE Matrix2Pair step_back(const Complex* p, const Matrix2Pair& inverse, const Matrix2Pair& next,
                                            const Matrix2Pair& m_next) {
  Matrix2Pair m;
  for (int r = 0; r < 2; ++r) {
    const ComplexPair pr = pair_of(p[r]);
    // The factor in front of M_(j+1)[l][c] does not depend on c.
    ComplexPair f[2][2];
    for (int k = 0; k < 2; ++k) {
      for (int l = 0; l < 2; ++l) f[k][l] = (inverse.e[r][k] * next.e[k][l]) * pr;
    }
    for (int c = 0; c < 2; ++c) {
      ComplexPair sum = pair_of(Complex(0.0, 0.0));
      for (int k = 0; k < 2; ++k) {
        for (int l = 0; l < 2; ++l) sum = sum + f[k][l] * m_next.e[l][c];
      }
      m.e[r][c] = sum;
    }
  }
  return m;
}

// True when a and b are the same double to the bit (+0 and -0 differ, a NaN
// equals its own bits).
bool same_bits(double a, double b) {
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Per-medium quantities of every stack of one evaluation, laid out stack
// after stack (the media of stack q start at entry first[q]).
struct MediaScratch {
  Complex cosine[kMaxFilmStacks * kMaxLayers];
  MediumDivisors divisors[kMaxFilmStacks * kMaxLayers];
  Complex diagonal[kMaxFilmStacks * kMaxLayers][2];
};

}  // namespace

// Every stack solved exactly as alone; the stacks' independent work runs
// stage by stage across all of them, then R, T, A of one polarization from
// its overall matrix M = M_0: r = M[1][0]/M[0][0] and t = M_(count-1)[0][0]/M[0][0]
// with M_(count-1) = I; the real parts that turn |t|^2 into a power ratio are
// Re(c/N) for p and Re(N*c) for s.
void film_stacks_rt_both_prepared(int32_t stack_count, const FilmStackInput* stacks, double wavelength) {
  MediaScratch media;
  int32_t first[kMaxFilmStacks + 1];
  first[0] = 0;
  for (int32_t q = 0; q < stack_count; ++q) first[q + 1] = first[q] + stacks[q].count;

  // A stack whose medium 0 has the index and the sine of an earlier stack's
  // medium 0 (the reversed front and the back stack beside a substrate both
  // start in it) takes that medium's cosine, divisors and, at the same
  // thickness, propagation diagonal: the same inputs give the same bits.
  int32_t source[kMaxFilmStacks];
  for (int32_t q = 0; q < stack_count; ++q) {
    source[q] = -1;
    for (int32_t e = 0; e < q && source[q] < 0; ++e) {
      if (same_bits(stacks[q].index[0].re, stacks[e].index[0].re) &&
          same_bits(stacks[q].index[0].im, stacks[e].index[0].im) && same_bits(stacks[q].sine, stacks[e].sine)) {
        source[q] = e;
      }
    }
  }

  // Cosines: radicands, roots, then the divisors of the cosines, each stage
  // over every medium not taken from another stack (entry[k] is where the
  // k-th of them goes). Medium 0 keeps its full complex index in its own
  // cosine and in the power normalisation; only the invariant uses its real
  // part.
  {
    Complex work[kMaxFilmStacks * kMaxLayers];
    int32_t entry[kMaxFilmStacks * kMaxLayers];
    int32_t count = 0;
    for (int32_t q = 0; q < stack_count; ++q) {
      const FilmStackInput& f = stacks[q];
      const double s2 = f.sine * f.sine;
      const Complex n0_real(real(f.index[0]));
      for (int32_t j = source[q] < 0 ? 0 : 1; j < f.count; ++j) {
        work[count] = propagation_radicand(s2, n0_real, f.index_divisor[j]);
        entry[count] = first[q] + j;
        ++count;
      }
    }
    sqrt_each<kMaxFilmStacks * kMaxLayers>(count, work);
    for (int32_t k = 0; k < count; ++k) media.cosine[entry[k]] = work[k];
    divisor_each<kMaxFilmStacks * kMaxLayers>(
        count, work, [&media, &entry](int32_t k, const Divisor& d) { media.divisors[entry[k]].c = d; });
    for (int32_t q = 0; q < stack_count; ++q) {
      if (source[q] < 0) continue;
      media.cosine[first[q]] = media.cosine[first[source[q]]];
      media.divisors[first[q]].c = media.divisors[first[source[q]]].c;
    }
    for (int32_t q = 0; q < stack_count; ++q) {
      const FilmStackInput& f = stacks[q];
      for (int32_t j = 0; j < f.count; ++j) {
        MediumDivisors& d = media.divisors[first[q] + j];
        d.n = f.index_divisor[j];
        d.c_over_n = media.cosine[first[q] + j] / f.index_divisor[j];
      }
    }
  }

  // Propagation diagonals of media 0 .. count-2 of every stack.
  for (int32_t q = 0; q < stack_count; ++q) {
    const FilmStackInput& f = stacks[q];
    for (int32_t j = 0; j + 1 < f.count; ++j) {
      if (j == 0 && source[q] >= 0 && stacks[source[q]].count > 1 &&
          same_bits(f.thickness[0], stacks[source[q]].thickness[0])) {
        media.diagonal[first[q]][0] = media.diagonal[first[source[q]]][0];
        media.diagonal[first[q]][1] = media.diagonal[first[source[q]]][1];
        continue;
      }
      propagation_diagonal(f.index[j], media.cosine[first[q] + j], f.thickness[j], wavelength,
                           media.diagonal[first[q] + j]);
    }
  }

  // Backward products from each exit medium: M_(count-1) = I; p and s.
  Complex m00[2 * kMaxFilmStacks];
  Complex m10[2 * kMaxFilmStacks];
  for (int32_t q = 0; q < stack_count; ++q) {
    const FilmStackInput& f = stacks[q];
    const Complex* cosine = media.cosine + first[q];
    const MediumDivisors* divisors = media.divisors + first[q];
    const Matrix2 identity{{{Complex(1.0), Complex(0.0)}, {Complex(0.0), Complex(1.0)}}};
    Matrix2Pair m = pair_of(identity, identity);
    const int32_t last = f.count - 1;
    Matrix2Pair next = pair_of(dynamical_p(cosine[last], divisors[last]), dynamical_s(f.index[last], cosine[last]));
    for (int32_t j = f.count - 2; j >= 0; --j) {
      const Complex* p = media.diagonal[first[q] + j];
      m = step_back(p, pair_of(dynamical_p_inverse(f.index[j], divisors[j]), dynamical_s_inverse(divisors[j])), next,
                    m);
      next = pair_of(dynamical_p(cosine[j], divisors[j]), dynamical_s(f.index[j], cosine[j]));
    }
    m00[2 * q] = lane0(m.e[0][0]);
    m10[2 * q] = lane0(m.e[1][0]);
    m00[2 * q + 1] = lane1(m.e[0][0]);
    m10[2 * q + 1] = lane1(m.e[1][0]);
  }

  // Amplitude coefficients r and t of every stack and polarization (entries
  // 2q for p, 2q+1 for s), then their moduli.
  const int32_t products = 2 * stack_count;
  Complex amplitude[4 * kMaxFilmStacks];  // r of entry i at 2i, t at 2i+1
  divisor_each<2 * kMaxFilmStacks>(products, m00, [&](int32_t i, const Divisor& d) {
    amplitude[2 * i] = m10[i] / d;
    amplitude[2 * i + 1] = Complex(1.0) / d;
  });
  double modulus[4 * kMaxFilmStacks];
  modulus_each<4 * kMaxFilmStacks>(2 * products, amplitude, modulus);

  for (int32_t q = 0; q < stack_count; ++q) {
    const FilmStackInput& f = stacks[q];
    const int32_t last = first[q] + f.count - 1;
    const int32_t zero = first[q];
    const double exit_p = real(media.divisors[last].c_over_n);
    const double incidence_p = real(media.divisors[zero].c_over_n);
    const double exit_s = real(f.index[f.count - 1] * media.cosine[last]);
    const double incidence_s = real(f.index[0] * media.cosine[zero]);
    powers(modulus[4 * q], modulus[4 * q + 1], exit_p, incidence_p, f.out_p);
    powers(modulus[4 * q + 2], modulus[4 * q + 3], exit_s, incidence_s, f.out_s);
  }
}

void film_stack_rt_both_prepared(int32_t count, const double* thickness, const Complex* index,
                                 const Divisor* index_divisor, double wavelength, double sine, double* out_p,
                                 double* out_s) {
  const FilmStackInput stack{count, thickness, index, index_divisor, sine, out_p, out_s};
  film_stacks_rt_both_prepared(1, &stack, wavelength);
}

void film_stack_rt_both(int32_t count, const double* thickness, const Complex* index, double wavelength, double angle,
                        double* out_p, double* out_s) {
  Divisor index_divisor[kMaxLayers];
  for (int32_t j = 0; j < count; ++j) index_divisor[j] = divisor(index[j]);
  film_stack_rt_both_prepared(count, thickness, index, index_divisor, wavelength, std::sin(angle * kDegreesToRadians),
                              out_p, out_s);
}

void film_stack_rt(int32_t count, const double* thickness, const Complex* index, double wavelength, double angle,
                   double* out, int32_t polarization) {
  double rta_p[3];
  double rta_s[3];
  film_stack_rt_both(count, thickness, index, wavelength, angle, rta_p, rta_s);
  for (int q = 0; q < 3; ++q) out[q] = select_polarization(polarization, rta_p[q], rta_s[q]);
}

}  // namespace kelvara
