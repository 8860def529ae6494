// Hemispherical values with the general layered solver (see the header).
#include "hemispherical/general_hemispherical.h"

#include <algorithm>
#include <cmath>

namespace kelvara {
namespace general {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Gauss-Kronrod 15-point nodes on [-1, 1] (the positive half; the Gauss
// 7-point rule uses the odd-numbered ones and 0) and their weights.
constexpr double kKronrodNodes[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                     0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                     0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                     0.207784955007898467600689403773245, 0.0};
constexpr double kKronrodWeights[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                                       0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                                       0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                                       0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kGaussWeights[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                     0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
constexpr int32_t kNodes = 15;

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
        const double r = which.p && which.s ? select(polarization, out.r_p[l], out.r_s[l])
                                            : (which.p ? out.r_p[l] : out.r_s[l]);
        const double t = which.p && which.s ? select(polarization, out.t_p[l], out.t_s[l])
                                            : (which.p ? out.t_p[l] : out.t_s[l]);
        one_minus_r[start + l] = 1.0 - r;
        absorptance[start + l] = (1.0 - r) - t;
      }
    }
  }
};

// Nodes of the 15-point rule on [lo, hi] in s, node i from left to right.
double node(double lo, double hi, int32_t i) {
  const double centre = (lo + hi) * 0.5;
  const double half = (hi - lo) * 0.5;
  return i < 7 ? centre - half * kKronrodNodes[i] : (i == 7 ? centre : centre + half * kKronrodNodes[14 - i]);
}
double kronrod_weight(int32_t i) { return kKronrodWeights[i < 8 ? i : 14 - i]; }
// Gauss weight of node i (0 where the node is Kronrod's only).
double gauss_weight(int32_t i) {
  const int32_t m = i < 8 ? i : 14 - i;
  return (m % 2 == 1) ? kGaussWeights[m / 2] : 0.0;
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
    double ka = 0.0, ga = 0.0, km = 0.0, gm = 0.0;
    for (int32_t i = 0; i < kNodes; ++i) {
      const double fa = a[p * kNodes + i] * jac[p * kNodes + i];
      const double fm = m[p * kNodes + i] * jac[p * kNodes + i];
      ka = ka + kronrod_weight(i) * fa;
      ga = ga + gauss_weight(i) * fa;
      km = km + kronrod_weight(i) * fm;
      gm = gm + gauss_weight(i) * fm;
    }
    const double half = (pieces[p].hi - pieces[p].lo) * 0.5;
    pieces[p].absorptance = ka * half;
    pieces[p].one_minus_r = km * half;
    // Both quantities steer the refinement whichever of them the caller
    // asked for, so that each value has the same bits either way. A NaN
    // estimate stops the refinement (it cannot improve).
    pieces[p].error = std::max(std::fabs((ka - ga) * half), std::fabs((km - gm) * half));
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
  for (int32_t r = 0; r < ranges; ++r) {
    pieces[count] = Piece{bounds[r], bounds[r + 1], 0.0, 1.0, 0.0, 0.0, 0.0};
    estimate(evaluator, &pieces[count], 1);
    ++count;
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
