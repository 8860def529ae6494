// Hemispherical values with the general layered solver (see the header).
#include "hemispherical/general_hemispherical.h"

#include <algorithm>
#include <cmath>

namespace kelvara {
namespace general {

namespace {

// Gauss-Kronrod 21-point nodes on [-1, 1] (the positive half, 0 last; the
// 10-point Gauss rule uses the odd-numbered ones) and their weights
// (QUADPACK, qk21).
constexpr double kKronrodNodes[11] = {0.995657163025808080735527280689003,
                                      0.973906528517171720077964012084452,
                                      0.930157491355708226001207180059508,
                                      0.865063366688984510732096688423493,
                                      0.780817726586416897063717578345042,
                                      0.679409568299024406234327365114874,
                                      0.562757134668604683339000099272694,
                                      0.433395394129247190799265943165784,
                                      0.294392862701460198131126603103866,
                                      0.148874338981631210884826001129720,
                                      0.0};
constexpr double kKronrodWeights[11] = {
    0.011694638867371874278064396062192, 0.032558162307964727478818972459390, 0.054755896574351996031381300244580,
    0.075039674810919952767043140916190, 0.093125454583697605535065465083366, 0.109387158802297641899210590325805,
    0.123491976262065851077958109831074, 0.134709217311473325928054001771707, 0.142775938577060080797094273138717,
    0.147739104901338491374841515972068, 0.149445554002916905664936468389821};
constexpr double kGaussWeights[5] = {0.066671344308688137593568809893332, 0.149451349150580593145776339657697,
                                     0.219086362515982043995534934228163, 0.269266719309996355091226921569469,
                                     0.295524224714752870173892994651338};
constexpr int32_t kNodes = 21;
constexpr int32_t kCentre = 10;

// Most pieces the bisection keeps; beyond it the estimate stands as reached.
constexpr int32_t kMaxPieces = 400;

// A piece: s in [lo, hi] of the map of range [u1, u2]; its Kronrod estimates
// of both quantities and its error estimate.
struct Piece {
  double u1, u2, lo, hi;
  double absorptance, one_minus_r;
  double error;
};

// Evaluates the solver at up to 2 * kNodes values of u, in chunks of kLanes
// points whose unused lanes repeat the last value.
struct Evaluator {
  const StackShape& shape;
  const double* eps_re;
  const double* eps_im;
  double n0;
  double k0;
  int32_t polarization;
  ChunkInput input;

  Evaluator(const StackShape& s, const double* er, const double* ei, double n, double wavelength, int32_t pol)
      : shape(s), eps_re(er), eps_im(ei), n0(n), k0(kTwoPi / wavelength), polarization(pol), input() {
    for (int32_t j = 0; j < shape.count; ++j) {
      for (int32_t l = 0; l < kLanes; ++l) {
        input.eps_re[j][l] = eps_re[j];
        input.eps_im[j][l] = eps_im[j];
      }
    }
    for (int32_t l = 0; l < kLanes; ++l) input.k0[l] = k0;
  }

  // absorptance[i] and one_minus_r[i] at u[i], i < count.
  void run(const double* u, int32_t count, double* absorptance, double* one_minus_r) {
    const Polarizations which = needed_polarizations(polarization);
    for (int32_t start = 0; start < count; start += kLanes) {
      for (int32_t l = 0; l < kLanes; ++l) {
        const int32_t i = std::min(start + l, count - 1);
        input.beta2[l] = (n0 * n0) * u[i];
      }
      ChunkOutput out;
      solve_chunk(shape, input, which, out);
      for (int32_t l = 0; l < kLanes && start + l < count; ++l) {
        const double r =
            which.p && which.s ? select(polarization, out.r_p[l], out.r_s[l]) : (which.p ? out.r_p[l] : out.r_s[l]);
        const double t =
            which.p && which.s ? select(polarization, out.t_p[l], out.t_s[l]) : (which.p ? out.t_p[l] : out.t_s[l]);
        one_minus_r[start + l] = 1.0 - r;
        absorptance[start + l] = (1.0 - r) - t;
      }
    }
  }
};

// Nodes of the 21-point rule on [lo, hi] in s, node i from left to right.
double node(double lo, double hi, int32_t i) {
  const double centre = (lo + hi) * 0.5;
  const double half = (hi - lo) * 0.5;
  if (i == kCentre) return centre;
  return i < kCentre ? centre - half * kKronrodNodes[i] : centre + half * kKronrodNodes[2 * kCentre - i];
}
double kronrod_weight(int32_t i) { return kKronrodWeights[i <= kCentre ? i : 2 * kCentre - i]; }
// Gauss weight of node i (0 where the node is Kronrod's only).
double gauss_weight(int32_t i) {
  const int32_t m = i <= kCentre ? i : 2 * kCentre - i;
  return (m % 2 == 1) ? kGaussWeights[m / 2] : 0.0;
}

// Kronrod and Gauss sums of the values f[i] at the nodes on [-1, 1].
double kronrod(const double* f) {
  double sum = 0.0;
  for (int32_t i = 0; i < kNodes; ++i) sum = sum + kronrod_weight(i) * f[i];
  return sum;
}
double gauss(const double* f) {
  double sum = 0.0;
  for (int32_t i = 0; i < kNodes; ++i) sum = sum + gauss_weight(i) * f[i];
  return sum;
}

// Error estimate of the Kronrod value on a piece of half-width `half`, as
// QUADPACK's 21-point rule forms it (Piessens et al., QUADPACK, 1983): the
// difference from the Gauss value, scaled by the integrand's variation over
// the piece, |K - G| -> I_var min(1, (200 |K - G| / I_var)^1.5), with I_var the
// Kronrod integral of |f - mean|; for a smooth integrand this tracks the error
// of the Kronrod value rather than of the Gauss one. Not below 50 machine
// epsilons of the integral of |f|.
double error_estimate(const double* f, double half) {
  const double k = kronrod(f);
  const double mean = k * 0.5;
  double variation = 0.0;
  double magnitude = 0.0;
  for (int32_t i = 0; i < kNodes; ++i) {
    variation = variation + kronrod_weight(i) * std::fabs(f[i] - mean);
    magnitude = magnitude + kronrod_weight(i) * std::fabs(f[i]);
  }
  variation = variation * std::fabs(half);
  magnitude = magnitude * std::fabs(half);
  double error = std::fabs((k - gauss(f)) * half);
  if (variation != 0.0 && error != 0.0) {
    const double ratio = 200.0 * error / variation;
    error = variation * std::min(1.0, ratio * std::sqrt(ratio));
  }
  constexpr double kFiftyEpsilons = 50.0 * 2.220446049250313e-16;
  return std::max(error, kFiftyEpsilons * magnitude);
}

// Fills the Kronrod and Gauss estimates of pieces[first .. first+count-1]
// (count 1 or 2) from one batch of evaluations.
void estimate(Evaluator& evaluator, Piece* pieces, int32_t count) {
  // The map u = u1 + (u2 - u1) (1 - cos(pi s)) / 2 and its derivative
  // du/ds = (u2 - u1) (pi / 2) sin(pi s) at every node, a chunk of lanes at a
  // time (the last chunk's unused lanes repeat its last node).
  constexpr int32_t kCapacity = ((2 * kNodes + kLanes - 1) / kLanes) * kLanes;
  double phase[kCapacity];
  double sine[kCapacity];
  double cosine[kCapacity];
  const int32_t total = count * kNodes;
  for (int32_t i = 0; i < kCapacity; ++i) {
    const int32_t m = i < total ? i : total - 1;
    const Piece& piece = pieces[m / kNodes];
    phase[i] = kPi * node(piece.lo, piece.hi, m % kNodes);
  }
  for (int32_t c = 0; c < total; c += kLanes) sincos_lanes(phase + c, sine + c, cosine + c);
  double u[2 * kNodes];
  double jac[2 * kNodes];
  for (int32_t i = 0; i < total; ++i) {
    const Piece& piece = pieces[i / kNodes];
    const double width = piece.u2 - piece.u1;
    u[i] = piece.u1 + width * ((1.0 - cosine[i]) * 0.5);
    jac[i] = width * ((kPi * 0.5) * sine[i]);
  }
  double a[2 * kNodes];
  double m[2 * kNodes];
  evaluator.run(u, count * kNodes, a, m);
  for (int32_t p = 0; p < count; ++p) {
    const double half = (pieces[p].hi - pieces[p].lo) * 0.5;
    double fa[kNodes];
    double fm[kNodes];
    for (int32_t i = 0; i < kNodes; ++i) {
      fa[i] = a[p * kNodes + i] * jac[p * kNodes + i];
      fm[i] = m[p * kNodes + i] * jac[p * kNodes + i];
    }
    pieces[p].absorptance = kronrod(fa) * half;
    pieces[p].one_minus_r = kronrod(fm) * half;
    // Both quantities steer the refinement whichever of them the caller
    // asked for, so that each value has the same bits either way. A NaN
    // estimate stops the refinement (it cannot improve).
    pieces[p].error = std::max(error_estimate(fa, half), error_estimate(fm, half));
  }
}

// Split points of [0, 1] in u: where n0^2 u = Re(eps_j) of a layer behind the
// incidence medium, ascending, each once; returns their count.
int32_t critical_points(const StackShape& shape, const double* eps_re, double n0, double* points) {
  int32_t count = 0;
  const double n0_2 = n0 * n0;
  for (int32_t j = 1; j < shape.count; ++j) {
    const double u = eps_re[j] / n0_2;
    if (u > 0.0 && u < 1.0) points[count++] = u;
  }
  std::sort(points, points + count);
  return static_cast<int32_t>(std::unique(points, points + count) - points);
}

}  // namespace

void hemispherical_values(const StackShape& shape, const double* eps_re, const double* eps_im, double n0,
                          double wavelength, int32_t polarization, double tolerance, double* absorptance,
                          double* one_minus_reflectance) {
  Evaluator evaluator(shape, eps_re, eps_im, n0, wavelength, polarization);

  double bounds[kMaxLayers + 1];
  bounds[0] = 0.0;
  const int32_t inner = critical_points(shape, eps_re, n0, bounds + 1);
  bounds[inner + 1] = 1.0;
  const int32_t ranges = inner + 1;

  Piece pieces[kMaxPieces];
  int32_t count = 0;
  // Each range starts as two halves in s, estimated together: one rule over
  // a whole range seldom meets the tolerance on its own, and its halves fill
  // the chunks' lanes better than one rule and then its two halves.
  for (int32_t r = 0; r < ranges; ++r) {
    pieces[count] = Piece{bounds[r], bounds[r + 1], 0.0, 0.5, 0.0, 0.0, 0.0};
    pieces[count + 1] = Piece{bounds[r], bounds[r + 1], 0.5, 1.0, 0.0, 0.0, 0.0};
    estimate(evaluator, &pieces[count], 2);
    count += 2;
  }
  while (count + 1 <= kMaxPieces) {
    double total = 0.0;
    int32_t worst = 0;
    for (int32_t i = 0; i < count; ++i) {
      total = total + pieces[i].error;
      if (pieces[i].error > pieces[worst].error) worst = i;
    }
    if (!(total > tolerance)) break;
    // Bisect the worst piece in s: it keeps the left half, the right half is
    // appended; both are estimated in one batch.
    const double mid = (pieces[worst].lo + pieces[worst].hi) * 0.5;
    Piece halves[2] = {pieces[worst], pieces[worst]};
    halves[0].hi = mid;
    halves[1].lo = mid;
    estimate(evaluator, halves, 2);
    pieces[worst] = halves[0];
    pieces[count++] = halves[1];
  }
  double sum_a = 0.0;
  double sum_m = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    sum_a = sum_a + pieces[i].absorptance;
    sum_m = sum_m + pieces[i].one_minus_r;
  }
  if (absorptance != nullptr) *absorptance = sum_a;
  if (one_minus_reflectance != nullptr) *one_minus_reflectance = sum_m;
}

}  // namespace general
}  // namespace kelvara
