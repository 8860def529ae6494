// Gauss-Kronrod quadrature on one interval: the 7-point Gauss rule and its
// 15-point Kronrod extension, with the error estimate of QUADPACK
// (R. Piessens, E. de Doncker-Kapenga, C. W. Ueberhuber, D. K. Kahaner,
// QUADPACK, Springer 1983, routine QK15). Nodes and weights from QK15.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kelvara::frontend::detail {

inline constexpr int kKronrodPoints = 15;

// Abscissae of the 15-point Kronrod rule on [-1, 1] (positive half; node 7 is
// the centre). Odd indices 1, 3, 5 (and the centre) are the 7-point Gauss nodes.
inline constexpr double kKronrodNodes[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                            0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                            0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                            0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
inline constexpr double kKronrodWeights[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                                              0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                                              0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                                              0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
inline constexpr double kGaussWeights[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                            0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

// The 15 nodes of the rule on [a, b], in the order the sums below expect:
// centre, then pairs (centre - h x_j, centre + h x_j) for j = 0..6.
inline void kronrod_nodes(double a, double b, double* x) {
  const double centre = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  x[0] = centre;
  for (int j = 0; j < 7; ++j) {
    x[1 + 2 * j] = centre - half * kKronrodNodes[j];
    x[2 + 2 * j] = centre + half * kKronrodNodes[j];
  }
}

struct RuleResult {
  double integral;  // Kronrod estimate
  double error;     // QUADPACK estimate of its absolute error
};

// Applies the rule to the values f[0..14] at the nodes of kronrod_nodes.
inline RuleResult kronrod_rule(double a, double b, const double* f) {
  const double half = 0.5 * (b - a);
  double kronrod = kKronrodWeights[7] * f[0];
  double gauss = kGaussWeights[3] * f[0];
  for (int j = 0; j < 7; ++j) {
    const double pair = f[1 + 2 * j] + f[2 + 2 * j];
    kronrod += kKronrodWeights[j] * pair;
    if (j % 2 == 1) gauss += kGaussWeights[j / 2] * pair;
  }
  const double mean = 0.5 * kronrod;
  double asc = kKronrodWeights[7] * std::fabs(f[0] - mean);
  double absolute = kKronrodWeights[7] * std::fabs(f[0]);
  for (int j = 0; j < 7; ++j) {
    asc += kKronrodWeights[j] * (std::fabs(f[1 + 2 * j] - mean) + std::fabs(f[2 + 2 * j] - mean));
    absolute += kKronrodWeights[j] * (std::fabs(f[1 + 2 * j]) + std::fabs(f[2 + 2 * j]));
  }
  const double width = std::fabs(half);
  double error = std::fabs((kronrod - gauss) * half);
  asc *= width;
  absolute *= width;
  if (asc != 0.0 && error != 0.0) error = asc * std::min(1.0, std::pow(200.0 * error / asc, 1.5));
  // Rounding floor: 50 machine epsilons of the integral of |f|.
  error = std::max(error, 50.0 * 2.220446049250313e-16 * absolute);
  return RuleResult{kronrod * half, error};
}

// Globally adaptive integration of a cheap scalar function over [a, b] split
// first at `breaks` (ascending, inside (a, b)) and into pieces no wider than a
// factor `ratio` in wavelength (a > 0). Bisects the interval of largest error
// until the summed estimate is within max(abs_tol, rel_tol*|integral|).
inline double integrate(const std::function<double(double)>& f, double a, double b, const std::vector<double>& breaks,
                        double abs_tol, double rel_tol, double ratio = 1.5) {
  struct Piece {
    double a, b, value, error;
  };
  std::vector<double> edges{a};
  for (double p : breaks)
    if (p > a && p < b) edges.push_back(p);
  edges.push_back(b);
  std::vector<Piece> pieces;
  auto add = [&](double lo, double hi) {
    double x[kKronrodPoints], y[kKronrodPoints];
    kronrod_nodes(lo, hi, x);
    for (int i = 0; i < kKronrodPoints; ++i) y[i] = f(x[i]);
    const RuleResult r = kronrod_rule(lo, hi, y);
    pieces.push_back(Piece{lo, hi, r.integral, r.error});
  };
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const double lo = edges[i], hi = edges[i + 1];
    int parts = 1;
    if (lo > 0.0 && std::isfinite(hi))
      parts = std::max(1, static_cast<int>(std::ceil(std::log(hi / lo) / std::log(ratio))));
    double left = lo;
    for (int k = 1; k <= parts; ++k) {
      const double right = k == parts ? hi : lo * std::pow(hi / lo, static_cast<double>(k) / parts);
      add(left, right);
      left = right;
    }
  }
  for (int step = 0; step < 2000; ++step) {
    double total = 0.0, error = 0.0;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      total += pieces[i].value;
      error += pieces[i].error;
      if (pieces[i].error > pieces[worst].error) worst = i;
    }
    if (error <= std::max(abs_tol, rel_tol * std::fabs(total))) return total;
    const Piece p = pieces[worst];
    const double middle = 0.5 * (p.a + p.b);
    if (!(middle > p.a && middle < p.b)) return total;  // no more resolution
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(worst));
    add(p.a, middle);
    add(middle, p.b);
  }
  double total = 0.0;
  for (const Piece& p : pieces) total += p.value;
  return total;
}

}  // namespace kelvara::frontend::detail
