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
Complex propagation_cosine(double s2, const Complex& n0_real, const Divisor& nj) {
  return sqrt(1.0 - (((s2 * n0_real) * n0_real) / nj) / nj);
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

// Dynamical matrices and their closed-form inverses.
Matrix2 dynamical_p(const Complex& cj, const MediumDivisors& d) {
  return Matrix2{{{Complex(1.0), Complex(1.0)}, {d.c_over_n, (-cj) / d.n}}};
}
Matrix2 dynamical_p_inverse(const Complex& nj, const MediumDivisors& d) {
  return Matrix2{{{Complex(0.5), (0.5 * nj) / d.c}, {Complex(0.5), (-0.5 * nj) / d.c}}};
}
Matrix2 dynamical_s(const Complex& nj, const Complex& cj) {
  return Matrix2{{{Complex(1.0), Complex(1.0)}, {nj * cj, -nj * cj}}};
}
Matrix2 dynamical_s_inverse(const MediumDivisors& d) {
  return Matrix2{{{Complex(0.5), (0.5 / d.n) / d.c}, {Complex(0.5), (-0.5 / d.n) / d.c}}};
}

// M_j = P_j Dinv_j D_(j+1) M_(j+1), element (r, c) accumulated from zero over
// k (outer) and l (inner) of ((Dinv_j[r][k] D_(j+1)[k][l]) P_j[r][r]) M_(j+1)[l][c].
Matrix2 step_back(const Complex* p, const Matrix2& inverse, const Matrix2& next, const Matrix2& m_next) {
  Matrix2 m;
  for (int r = 0; r < 2; ++r) {
    // The factor in front of M_(j+1)[l][c] does not depend on c.
    Complex f[2][2];
    for (int k = 0; k < 2; ++k) {
      for (int l = 0; l < 2; ++l) f[k][l] = (inverse.e[r][k] * next.e[k][l]) * p[r];
    }
    for (int c = 0; c < 2; ++c) {
      Complex sum(0.0, 0.0);
      for (int k = 0; k < 2; ++k) {
        for (int l = 0; l < 2; ++l) sum = sum + f[k][l] * m_next.e[l][c];
      }
      m.e[r][c] = sum;
    }
  }
  return m;
}

// R, T, A of one polarization from the overall matrix M = M_0:
// r = M[1][0]/M[0][0] and t = M_(count-1)[0][0]/M[0][0] with M_(count-1) = I.
// `exit_factor` and `incidence_factor` are the real parts that turn |t|^2 into a
// power ratio: Re(c/N) for p, Re(N*c) for s.
void powers(const Matrix2& m, double exit_factor, double incidence_factor, double* rta) {
  const Divisor m00 = divisor(m.e[0][0]);
  const Complex r = m.e[1][0] / m00;
  const Complex t = Complex(1.0) / m00;
  const double abs_r = modulus(r);
  const double abs_t = modulus(t);
  rta[0] = abs_r * abs_r;
  rta[1] = ((exit_factor * abs_t) * abs_t) / incidence_factor;
  rta[2] = (1.0 - rta[1]) - rta[0];
}

}  // namespace

void film_stack_rt_both_prepared(int32_t count, const double* thickness, const Complex* index,
                                 const Divisor* index_divisor, double wavelength, double sine, double* out_p,
                                 double* out_s) {
  const double s2 = sine * sine;

  // Medium 0 keeps its full complex index in its own cosine and in the power
  // normalisation; only the invariant uses its real part.
  const Complex n0_real(real(index[0]));
  Complex cosine[kMaxLayers];
  MediumDivisors divisors[kMaxLayers];
  for (int32_t j = 0; j < count; ++j) {
    cosine[j] = propagation_cosine(s2, n0_real, index_divisor[j]);
    divisors[j].n = index_divisor[j];
    divisors[j].c = divisor(cosine[j]);
    divisors[j].c_over_n = cosine[j] / index_divisor[j];
  }

  // Backward product from the exit medium: M_(count-1) = I.
  const Matrix2 identity{{{Complex(1.0), Complex(0.0)}, {Complex(0.0), Complex(1.0)}}};
  Matrix2 mp = identity;
  Matrix2 ms = identity;
  const int32_t last = count - 1;
  Matrix2 next_p = dynamical_p(cosine[last], divisors[last]);
  Matrix2 next_s = dynamical_s(index[last], cosine[last]);
  for (int32_t j = count - 2; j >= 0; --j) {
    Complex p[2];
    propagation_diagonal(index[j], cosine[j], thickness[j], wavelength, p);
    mp = step_back(p, dynamical_p_inverse(index[j], divisors[j]), next_p, mp);
    ms = step_back(p, dynamical_s_inverse(divisors[j]), next_s, ms);
    next_p = dynamical_p(cosine[j], divisors[j]);
    next_s = dynamical_s(index[j], cosine[j]);
  }

  powers(mp, real(divisors[last].c_over_n), real(divisors[0].c_over_n), out_p);
  powers(ms, real(index[last] * cosine[last]), real(index[0] * cosine[0]), out_s);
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
