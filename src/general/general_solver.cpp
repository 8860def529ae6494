// General layered solver: the chunk kernel.
//
// Per layer j and lane: kappa_j = sqrt(eps_j - beta^2) on the decaying side
// (Im >= 0); per inner layer the phase k0 d kappa_j, giving the one-pass power
// attenuation exp(-2 k0 d Im kappa_j) and, for a coherent film, the round-trip
// factor q_j = exp(2i k0 d kappa_j).
//
// Per coherent group between incoherent layers a < b, per polarization: the
// transfer matrix of tangential-field amplitudes, scaled so that no entry
// grows with the films' absorption (only its first column, and its first row
// where r' is needed, are formed),
//   N = I_a Q_(a+1) I_(a+1) ... Q_(b-1) I_(b-1),
//   I_j = [[1, r_j], [r_j, 1]] (interface j between layers j and j+1),
//   Q_j = diag(1, q_j),
// gives r = N21/N11 (from a), r' = -N12/N11 (from b),
// |t|^2 = prod |t_j|^2 prod exp(-2 k0 d Im kappa) / |N11|^2 and, as the
// determinant of the unscaled matrix is Y_b / Y_a, |t'|^2 = |t|^2 |Y_b/Y_a|^2.
// Y is the admittance: eps/kappa for p, kappa for s; Fresnel coefficients
// r_j = (Y_j - Y_(j+1)) / (Y_j + Y_(j+1)), t_j = 2 Y_j / (Y_j + Y_(j+1)).
//
// Across the incoherent layers, from the exit medium backwards, with X_b the
// power reflectance of everything beyond incoherent layer b seen from inside
// it (X = 0 for the exit medium) and tau_b its one-pass attenuation:
//   D   = 1 - |r'|^2 tau_b^2 X_b
//   X_a = |r|^2 + |t|^2 |t'|^2 tau_b^2 X_b / D
// and the forward flux is multiplied by |t|^2 / D per group and tau_b per inner
// incoherent layer. R = X_0; T = that product times Re(Y_exit) / Re(Y_0)
// (the flux of a forward wave is |E_tangential|^2 Re(Y) in every medium).
#include "general/general_solver.h"

#include <cmath>

#include "general/lane_math.h"

namespace kelvara {
namespace general {

namespace {

constexpr int32_t L = kLanes;

// kappa = sqrt(eps - beta2) with Im(kappa) >= 0: the wave that decays (or
// keeps its amplitude) along +z. Of the two roots x + iy, the principal one is
// formed without cancellation: the larger part from sqrt((|w| + |Re w|)/2),
// the other as |Im w| / (2 * larger). A negative Im w flips the principal
// root's sign to keep Im >= 0; Im w = -0 keeps the principal root, so that a
// lossless propagating layer keeps Re(kappa) > 0.
void normal_components(const double* eps_re, const double* eps_im, const double* beta2, double* kappa_re,
                       double* kappa_im) {
  for (int32_t l = 0; l < L; ++l) {
    const double a = eps_re[l] - beta2[l];
    const double b = eps_im[l];
    const double modulus = std::sqrt(a * a + b * b);
    const double larger = std::sqrt((modulus + std::fabs(a)) * 0.5);
    // larger == 0 only when w == 0, where kappa = 0: the divisor 1 keeps
    // 0/0 out (a select, not a branch, so that the lanes run side by side).
    const double divisor = larger > 0.0 ? 2.0 * larger : 1.0;
    const double smaller = std::fabs(b) / divisor;
    const double x = a >= 0.0 ? larger : smaller;
    const double y = a >= 0.0 ? smaller : larger;
    kappa_re[l] = b < 0.0 ? -x : x;
    kappa_im[l] = y;
  }
}

// One-pass power attenuation exp(-2 k0 d Im kappa) of a layer of thickness d
// (um); for a coherent film also q = exp(2i k0 d kappa) (round trip).
void layer_phase(double d, const double* k0, const double* kappa_re, const double* kappa_im, bool coherent,
                 double* attenuation, double* q_re, double* q_im) {
  double exponent[L];
  for (int32_t l = 0; l < L; ++l) exponent[l] = -2.0 * ((k0[l] * d) * kappa_im[l]);
  exp_lanes(exponent, attenuation);
  if (!coherent) return;
  double angle[L];
  double s[L];
  double c[L];
  for (int32_t l = 0; l < L; ++l) angle[l] = 2.0 * ((k0[l] * d) * kappa_re[l]);
  sincos_lanes(angle, s, c);
  for (int32_t l = 0; l < L; ++l) {
    q_re[l] = attenuation[l] * c[l];
    q_im[l] = attenuation[l] * s[l];
  }
}

// Per-layer quantities of a chunk.
struct Layers {
  double kappa_re[kMaxLayers][L];
  double kappa_im[kMaxLayers][L];
  double attenuation[kMaxLayers][L];  // inner layers
  double q_re[kMaxLayers][L];         // coherent films
  double q_im[kMaxLayers][L];
};

// Fresnel coefficients of interface j (layers j, j+1) per lane: r (complex)
// and |t|^2. p: with Y = eps/kappa, Y_j +- Y_k = (eps_j kappa_k +- eps_k
// kappa_j) / (kappa_j kappa_k), so r = (eps_j kappa_k - eps_k kappa_j) /
// (eps_j kappa_k + eps_k kappa_j) and t = 2 eps_j kappa_k / (the same sum).
void interface_p(const ChunkInput& in, const Layers& layers, int32_t j, double* r_re, double* r_im, double* t2) {
  const int32_t k = j + 1;
  for (int32_t l = 0; l < L; ++l) {
    const double ej_re = in.eps_re[j][l], ej_im = in.eps_im[j][l];
    const double ek_re = in.eps_re[k][l], ek_im = in.eps_im[k][l];
    const double cj_re = layers.kappa_re[j][l], cj_im = layers.kappa_im[j][l];
    const double ck_re = layers.kappa_re[k][l], ck_im = layers.kappa_im[k][l];
    // u = eps_j kappa_k, v = eps_k kappa_j
    const double u_re = ej_re * ck_re - ej_im * ck_im;
    const double u_im = ej_re * ck_im + ej_im * ck_re;
    const double v_re = ek_re * cj_re - ek_im * cj_im;
    const double v_im = ek_re * cj_im + ek_im * cj_re;
    const double sum_re = u_re + v_re, sum_im = u_im + v_im;
    const double dif_re = u_re - v_re, dif_im = u_im - v_im;
    const double sum2 = sum_re * sum_re + sum_im * sum_im;
    r_re[l] = (dif_re * sum_re + dif_im * sum_im) / sum2;
    r_im[l] = (dif_im * sum_re - dif_re * sum_im) / sum2;
    t2[l] = (4.0 * (u_re * u_re + u_im * u_im)) / sum2;
  }
}

// s: Y = kappa, r = (kappa_j - kappa_k) / (kappa_j + kappa_k),
// t = 2 kappa_j / (kappa_j + kappa_k).
void interface_s(const Layers& layers, int32_t j, double* r_re, double* r_im, double* t2) {
  const int32_t k = j + 1;
  for (int32_t l = 0; l < L; ++l) {
    const double cj_re = layers.kappa_re[j][l], cj_im = layers.kappa_im[j][l];
    const double ck_re = layers.kappa_re[k][l], ck_im = layers.kappa_im[k][l];
    const double sum_re = cj_re + ck_re, sum_im = cj_im + ck_im;
    const double dif_re = cj_re - ck_re, dif_im = cj_im - ck_im;
    const double sum2 = sum_re * sum_re + sum_im * sum_im;
    r_re[l] = (dif_re * sum_re + dif_im * sum_im) / sum2;
    r_im[l] = (dif_im * sum_re - dif_re * sum_im) / sum2;
    t2[l] = (4.0 * (cj_re * cj_re + cj_im * cj_im)) / sum2;
  }
}

// Squared modulus of the admittance, |eps/kappa|^2 for p, |kappa|^2 for s.
template <bool P>
double admittance_modulus2(const ChunkInput& in, const Layers& layers, int32_t j, int32_t l) {
  const double kappa2 = layers.kappa_re[j][l] * layers.kappa_re[j][l] + layers.kappa_im[j][l] * layers.kappa_im[j][l];
  if constexpr (!P) return kappa2;
  const double eps2 = in.eps_re[j][l] * in.eps_re[j][l] + in.eps_im[j][l] * in.eps_im[j][l];
  return eps2 / kappa2;
}

// Re(Y): Re(eps conj(kappa)) / |kappa|^2 for p, Re(kappa) for s.
template <bool P>
double admittance_real(const ChunkInput& in, const Layers& layers, int32_t j, int32_t l) {
  const double c_re = layers.kappa_re[j][l];
  const double c_im = layers.kappa_im[j][l];
  if constexpr (!P) return c_re;
  return (in.eps_re[j][l] * c_re + in.eps_im[j][l] * c_im) / (c_re * c_re + c_im * c_im);
}

// Power coefficients of one coherent group: |r|^2 from a, |r'|^2 from b,
// |t|^2 and |t|^2 |t'|^2.
struct GroupPowers {
  double r[L];
  double r_back[L];
  double t[L];
  double tt_back[L];
};

// v <- [[1, r], [r, 1]] v for a column, or v^T [[1, r], [r, 1]] for a row
// (the same, the matrix being symmetric).
void interface_step(const double* r_re, const double* r_im, double* v1_re, double* v1_im, double* v2_re,
                    double* v2_im) {
  for (int32_t l = 0; l < L; ++l) {
    const double w1_re = v1_re[l] + (r_re[l] * v2_re[l] - r_im[l] * v2_im[l]);
    const double w1_im = v1_im[l] + (r_re[l] * v2_im[l] + r_im[l] * v2_re[l]);
    const double w2_re = (r_re[l] * v1_re[l] - r_im[l] * v1_im[l]) + v2_re[l];
    const double w2_im = (r_re[l] * v1_im[l] + r_im[l] * v1_re[l]) + v2_im[l];
    v1_re[l] = w1_re, v1_im[l] = w1_im, v2_re[l] = w2_re, v2_im[l] = w2_im;
  }
}

// v2 <- q v2: the film's round trip on the second component.
void film_step(const double* q_re, const double* q_im, double* v2_re, double* v2_im) {
  for (int32_t l = 0; l < L; ++l) {
    const double w_re = v2_re[l] * q_re[l] - v2_im[l] * q_im[l];
    const double w_im = v2_re[l] * q_im[l] + v2_im[l] * q_re[l];
    v2_re[l] = w_re, v2_im[l] = w_im;
  }
}

double modulus2(double re, double im) { return re * re + im * im; }

// The group's powers. Its first column N e1 = (N11, N21), multiplied from
// the right, gives r and t; its first row e1^T N = (N11, N12), multiplied
// from the left, gives r', needed only when something behind the group
// returns power (`with_back`; otherwise r_back and tt_back are 0).
template <bool P>
void group_powers(const ChunkInput& in, const Layers& layers, int32_t a, int32_t b, bool with_back, GroupPowers& g) {
  double r_re[kMaxLayers][L];
  double r_im[kMaxLayers][L];
  double t2[L];
  for (int32_t l = 0; l < L; ++l) t2[l] = 1.0;
  for (int32_t j = a; j < b; ++j) {
    double tj2[L];
    if constexpr (P) {
      interface_p(in, layers, j, r_re[j], r_im[j], tj2);
    } else {
      interface_s(layers, j, r_re[j], r_im[j], tj2);
    }
    // |t|^2 gathers each face's |t_j|^2 and each film's one-pass attenuation
    // |exp(i k0 d kappa)|^2.
    for (int32_t l = 0; l < L; ++l) t2[l] = t2[l] * tj2[l];
    if (j + 1 < b) {
      for (int32_t l = 0; l < L; ++l) t2[l] = t2[l] * layers.attenuation[j + 1][l];
    }
  }
  double c1_re[L], c1_im[L], c2_re[L], c2_im[L];
  for (int32_t l = 0; l < L; ++l) c1_re[l] = 1.0, c1_im[l] = 0.0, c2_re[l] = 0.0, c2_im[l] = 0.0;
  for (int32_t j = b - 1; j >= a; --j) {
    if (j + 1 < b) film_step(layers.q_re[j + 1], layers.q_im[j + 1], c2_re, c2_im);
    interface_step(r_re[j], r_im[j], c1_re, c1_im, c2_re, c2_im);
  }
  for (int32_t l = 0; l < L; ++l) {
    const double n11_2 = modulus2(c1_re[l], c1_im[l]);
    g.r[l] = modulus2(c2_re[l], c2_im[l]) / n11_2;
    g.t[l] = t2[l] / n11_2;
    g.r_back[l] = 0.0;
    g.tt_back[l] = 0.0;
  }
  if (!with_back) return;
  double w1_re[L], w1_im[L], w2_re[L], w2_im[L];
  for (int32_t l = 0; l < L; ++l) w1_re[l] = 1.0, w1_im[l] = 0.0, w2_re[l] = 0.0, w2_im[l] = 0.0;
  for (int32_t j = a; j < b; ++j) {
    interface_step(r_re[j], r_im[j], w1_re, w1_im, w2_re, w2_im);
    if (j + 1 < b) film_step(layers.q_re[j + 1], layers.q_im[j + 1], w2_re, w2_im);
  }
  for (int32_t l = 0; l < L; ++l) {
    g.r_back[l] = modulus2(w2_re[l], w2_im[l]) / modulus2(w1_re[l], w1_im[l]);
    const double ratio = admittance_modulus2<P>(in, layers, b, l) / admittance_modulus2<P>(in, layers, a, l);
    g.tt_back[l] = (g.t[l] * g.t[l]) * ratio;
  }
}

// R and T of one polarization from the groups, exit medium backwards.
template <bool P>
void solve_polarization(const StackShape& shape, const ChunkInput& in, const Layers& layers, double* r_out,
                        double* t_out) {
  double x[L];        // X_b: reflectance beyond incoherent layer b, seen from inside it
  double forward[L];  // product of |t|^2 / D and the inner attenuations
  for (int32_t l = 0; l < L; ++l) {
    x[l] = 0.0;
    forward[l] = 1.0;
  }
  const int32_t exit = shape.count - 1;
  int32_t b = exit;
  while (b > 0) {
    int32_t a = b - 1;
    while (!shape.incoherent[a]) --a;
    GroupPowers g;
    group_powers<P>(in, layers, a, b, b != exit, g);
    // tau_b of the layer behind the group; the exit medium returns nothing
    // (X = 0, tau unused).
    double tau[L];
    for (int32_t l = 0; l < L; ++l) tau[l] = b != exit ? layers.attenuation[b][l] : 1.0;
    for (int32_t l = 0; l < L; ++l) {
      // tau_b^2 X_b. An opaque layer (tau^2 below the smallest double)
      // returns nothing and passes nothing on, whatever lies beyond it, where
      // X_b or the product may have diverged: a lossless layer enclosed by
      // total reflection (D = 0) behind a thick layer that the wave only
      // tunnels through.
      const double tau2 = tau[l] * tau[l];
      const bool opaque = !(tau2 > 0.0);
      const double returned = opaque ? 0.0 : tau2 * x[l];
      const double d = 1.0 - g.r_back[l] * returned;
      x[l] = g.r[l] + (g.tt_back[l] * returned) / d;
      const double passed = forward[l] * ((g.t[l] / d) * tau[l]);
      forward[l] = opaque ? 0.0 : passed;
    }
    b = a;
  }
  for (int32_t l = 0; l < L; ++l) {
    r_out[l] = x[l];
    t_out[l] = forward[l] * (admittance_real<P>(in, layers, exit, l) / admittance_real<P>(in, layers, 0, l));
  }
}

}  // namespace

bool make_shape(int32_t layer_count, const int32_t* coherence, const double* thickness, StackShape& shape) {
  if (layer_count < 2 || layer_count > kMaxLayers || coherence == nullptr || thickness == nullptr) return false;
  shape.count = layer_count;
  for (int32_t j = 0; j < layer_count; ++j) {
    const bool end = j == 0 || j == layer_count - 1;
    if (end) {
      shape.incoherent[j] = true;
      shape.thickness[j] = 0.0;
      continue;
    }
    if (coherence[j] != KELVARA_LAYER_COHERENT && coherence[j] != KELVARA_LAYER_INCOHERENT) return false;
    if (!(std::isfinite(thickness[j]) && thickness[j] >= 0.0)) return false;
    shape.incoherent[j] = coherence[j] == KELVARA_LAYER_INCOHERENT;
    shape.thickness[j] = thickness[j];
  }
  return true;
}

Polarizations needed_polarizations(int32_t polarization) {
  return Polarizations{polarization != 2, polarization != 1};
}

void solve_chunk(const StackShape& shape, const ChunkInput& in, Polarizations which, ChunkOutput& out) {
  Layers layers;
  const int32_t n = shape.count;
  for (int32_t j = 0; j < n; ++j) {
    normal_components(in.eps_re[j], in.eps_im[j], in.beta2, layers.kappa_re[j], layers.kappa_im[j]);
  }
  for (int32_t j = 1; j <= n - 2; ++j) {
    layer_phase(shape.thickness[j], in.k0, layers.kappa_re[j], layers.kappa_im[j], !shape.incoherent[j],
                layers.attenuation[j], layers.q_re[j], layers.q_im[j]);
  }
  if (which.p) solve_polarization<true>(shape, in, layers, out.r_p, out.t_p);
  if (which.s) solve_polarization<false>(shape, in, layers, out.r_s, out.t_s);
}

}  // namespace general
}  // namespace kelvara
