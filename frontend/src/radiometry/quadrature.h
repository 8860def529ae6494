// Globally adaptive Gauss-Kronrod quadrature over wavelength, batched: the 7-
// point Gauss rule and its 15-point Kronrod extension on each panel (nodes and
// weights of QUADPACK's QK15: R. Piessens, E. de Doncker-Kapenga,
// C. W. Ueberhuber, D. K. Kahaner, QUADPACK, Springer 1983), and one driver
// that refines several integrals at once, asking for the integrand at every
// node of every panel of a refinement level through one callback (so that a
// costly integrand, a stack evaluated on the engine's threads, gets all of
// them together).
//
// Error estimates. On a panel where the integrand is smooth the Kronrod sum
// is far more accurate than the Gauss sum, and QUADPACK's scaled difference
// resasc * min(1, (200 |K - G| / resasc)^1.5) bounds its error. A panel that
// holds a kink of the integrand (a node of a tabulated material, interpolated
// linearly) is different: both rules converge only as the square of the
// panel's width there, |K - G| is of the size of the error itself and may be
// small by chance. Such a panel, once split, is judged also by the difference
// between its parent's Kronrod sum and its pair's; until then by twice its
// |K - G| (quadrature.cpp, judge_pairs). Panels of negligible weight may be
// made coarse: one value, the error bounded by their weight.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace kelvara::frontend::detail {

inline constexpr int kKronrodPoints = 15;

// The 15 nodes of the rule on [a, b]: centre, then pairs (centre - h x_j,
// centre + h x_j) for j = 0..6, the order kronrod_rule expects.
void kronrod_nodes(double a, double b, double* x);

struct RuleResult {
  double integral;  // Kronrod sum
  double error;     // QUADPACK's estimate of its absolute error (smooth integrands)
  double gauss;     // the embedded 7-point Gauss sum
  double floor;     // rounding floor: 50 machine epsilons of the integral of |f|
};

// Applies the rule to the values f[0..14] at the nodes of kronrod_nodes.
RuleResult kronrod_rule(double a, double b, const double* f);

// A piece of an integral: the Kronrod sums of the integrand and of a second
// function evaluated at the same nodes (the weight of a weighted mean; 0 when
// unused), and the estimated error of the first.
struct Panel {
  double a = 0.0, b = 0.0;
  double value = 0.0, weight = 0.0, error = 0.0;
  // Set on the left panel of a pair split from one panel: the Kronrod sum of
  // that parent. |parent - (left + right)| estimates the parent's error
  // whatever the kinks inside, and bounds the pair's.
  double parent = NAN;
  bool judged = false;      // the pair's comparison with its parent is made
  bool kink = false;        // holds a kink strictly inside
  double difference = 0.0;  // |K - G|
  double floor = 0.0;       // rounding floor of the rule (RuleResult)
  // A panel of negligible weight, its `weight` set beforehand: one value at
  // its centre (see mark_negligible).
  bool coarse = false;
  bool evaluated = false;
};

struct AdaptiveIntegral {
  std::vector<Panel> panels;
  double value = 0.0, weight = 0.0, error = 0.0;  // sums over the panels
  std::size_t evaluations = 0;                    // integrand values used
  bool done = false;
  bool converged = true;
};

// The panels of [a, b]: split at `breaks` (inside (a, b)) and into pieces no
// wider than a factor `ratio` in wavelength (a > 0; the Planck weight and most
// optical constants vary on a logarithmic scale).
std::vector<double> initial_edges(double a, double b, std::vector<double> breaks, double ratio = 1.5);
void set_panels(AdaptiveIntegral& integral, const std::vector<double>& edges, const std::vector<double>& kinks);

// Weighted means of a quantity within [0, 1] (an emittance): the panels whose
// weight (a cheap function) is at most `fraction` of the whole are made
// coarse: the quantity is taken at their centre alone, their error bounded by
// their weight. Call after set_panels.
void mark_negligible(AdaptiveIntegral& integral, const std::function<double(double)>& weight, double fraction);

// The integrand at nodes: x[i] of integral owner[i]; writes f[i] and, for a
// weighted mean, w[i] (f is then the weighted integrand; w may stay 0).
using BatchIntegrand = std::function<void(const std::vector<std::size_t>& owner, const std::vector<double>& x,
                                          std::vector<double>& f, std::vector<double>& w)>;
// The absolute error allowed to an integral, from its sums.
using Allowance = std::function<double(const AdaptiveIntegral&)>;

struct AdaptiveLimits {
  int max_levels = 60;
  std::size_t max_panels = 20000;
};

// Refines integrals[first, last) together until each one's summed error is
// within its allowance (converged) or cannot be (the limits reached, the
// panels at the resolution of doubles: converged = false). Panels are split
// at the kink (ascending `kinks`) nearest their middle, else at the middle.
// `level_done` (optional) is called after each level.
void integrate_adaptive(std::vector<AdaptiveIntegral>& integrals, std::size_t first, std::size_t last,
                        const std::vector<double>& kinks, const BatchIntegrand& integrand, const Allowance& allowance,
                        const std::function<void()>& level_done = {}, const AdaptiveLimits& limits = {});

// A cheap scalar function over [a, b], the panels' edges at `breaks` (kinks
// of f) and a factor `ratio` in wavelength, to max(abs_tol, rel_tol |I|).
double integrate(const std::function<double(double)>& f, double a, double b, const std::vector<double>& breaks,
                 double abs_tol, double rel_tol, double ratio = 1.5);

}  // namespace kelvara::frontend::detail
