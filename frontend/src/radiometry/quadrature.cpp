// The batched adaptive Gauss-Kronrod driver (see quadrature.h).
#include "radiometry/quadrature.h"

#include <algorithm>
#include <numeric>

namespace kelvara::frontend::detail {

namespace {

// Error estimates of panels holding a kink (see quadrature.h, judge_pairs),
// chosen from the actual errors of emittance integrals against a fixed fine
// partition (bench/emittance_accuracy.cpp): with these, actual / estimate
// lies in 0.014-0.41 over 33 cases of stacks, temperatures and tolerances
// 1e-3-1e-8, where QUADPACK's estimate on every panel gave 6e-5-0.56, and
// 8-113 (optimistic) for the default wafer's hemispherical total at 300 K at
// tolerances 1e-7 and 1e-8.
constexpr double kUnsplitKinkFactor = 2.0;
constexpr double kChildKinkFactor = 0.5;
constexpr double kParentFactor = 0.5;

// Abscissae of the 15-point Kronrod rule on [-1, 1] (positive half; node 7 is
// the centre). Odd indices 1, 3, 5 (and the centre) are the 7-point Gauss nodes.
constexpr double kKronrodNodes[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                     0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                     0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                     0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
constexpr double kKronrodWeights[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                                       0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                                       0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                                       0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kGaussWeights[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                     0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

}  // namespace

void kronrod_nodes(double a, double b, double* x) {
  const double centre = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  x[0] = centre;
  for (int j = 0; j < 7; ++j) {
    x[1 + 2 * j] = centre - half * kKronrodNodes[j];
    x[2 + 2 * j] = centre + half * kKronrodNodes[j];
  }
}

RuleResult kronrod_rule(double a, double b, const double* f) {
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
  const double floor = 50.0 * 2.220446049250313e-16 * absolute;
  return RuleResult{kronrod * half, error, gauss * half, floor};
}

std::vector<double> initial_edges(double a, double b, std::vector<double> breaks, double ratio) {
  std::vector<double> knots{a};
  for (double p : breaks)
    if (p > a && p < b) knots.push_back(p);
  knots.push_back(b);
  std::sort(knots.begin(), knots.end());
  knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
  std::vector<double> edges{a};
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
    const double lo = knots[i], hi = knots[i + 1];
    int parts = 1;
    if (lo > 0.0 && std::isfinite(hi))
      parts = std::max(1, static_cast<int>(std::ceil(std::log(hi / lo) / std::log(ratio) - 1e-9)));
    for (int k = 1; k < parts; ++k) edges.push_back(lo * std::pow(hi / lo, static_cast<double>(k) / parts));
    edges.push_back(hi);
  }
  return edges;
}

namespace {

// Whether a kink lies strictly inside (a, b).
bool holds_kink(double a, double b, const std::vector<double>& kinks) {
  const auto first = std::upper_bound(kinks.begin(), kinks.end(), a);
  return first != kinks.end() && *first < b;
}

// Where to split [a, b]: at the kink inside it nearest its middle, else at the
// middle. Once no kink lies inside, the pieces hold a smooth integrand and the
// rule converges fast; bisecting across a kink would only shrink the kink's
// error by the square of the width at every level.
double split_point(double a, double b, const std::vector<double>& kinks) {
  const double middle = 0.5 * (a + b);
  const auto first = std::upper_bound(kinks.begin(), kinks.end(), a);
  const auto last = std::lower_bound(first, kinks.end(), b);  // kinks in (a, b): [first, last)
  if (first == last) return middle;
  const auto above = std::lower_bound(first, last, middle);
  if (above == first) return *first;
  if (above == last) return *(last - 1);
  return *above - middle < middle - *(above - 1) ? *above : *(above - 1);
}

// Nodes of the panels not evaluated yet, of the integrals not done.
struct Batch {
  std::vector<std::size_t> owner;
  std::vector<double> x;
  std::vector<std::pair<std::size_t, std::size_t>> panels;  // (integral, panel)
  std::vector<std::size_t> start;                           // of each panel's nodes in x
};

Batch pending_nodes(const std::vector<AdaptiveIntegral>& integrals, std::size_t first, std::size_t last) {
  Batch batch;
  for (std::size_t i = first; i < last; ++i) {
    if (integrals[i].done) continue;
    for (std::size_t k = 0; k < integrals[i].panels.size(); ++k) {
      const Panel& p = integrals[i].panels[k];
      if (p.evaluated) continue;
      double x[kKronrodPoints];
      int count = kKronrodPoints;
      if (p.coarse) {
        x[0] = 0.5 * (p.a + p.b);
        count = 1;
      } else {
        kronrod_nodes(p.a, p.b, x);
      }
      batch.start.push_back(batch.x.size());
      batch.owner.insert(batch.owner.end(), static_cast<std::size_t>(count), i);
      batch.x.insert(batch.x.end(), x, x + count);
      batch.panels.emplace_back(i, k);
    }
  }
  return batch;
}

// A coarse panel: its weight known, the weighted quantity taken at its centre,
// and the error bounded by its weight times the quantity's range [0, 1] (or
// its value there, if larger).
void coarse_rule(Panel& p, double f, double w) {
  const double ratio = w > 0.0 ? f / w : 0.0;
  p.value = ratio * p.weight;
  p.error = p.weight * std::max(1.0, std::fabs(ratio));
}

// The rule on every panel of the batch, from the integrand's values.
void apply_rule(std::vector<AdaptiveIntegral>& integrals, const Batch& batch, const std::vector<double>& f,
                const std::vector<double>& w) {
  for (std::size_t o = 0; o < batch.panels.size(); ++o) {
    AdaptiveIntegral& integral = integrals[batch.panels[o].first];
    Panel& p = integral.panels[batch.panels[o].second];
    const double* fo = f.data() + batch.start[o];
    const double* wo = w.data() + batch.start[o];
    p.evaluated = true;
    if (p.coarse) {
      coarse_rule(p, fo[0], wo[0]);
      integral.evaluations += 1;
      continue;
    }
    const RuleResult value = kronrod_rule(p.a, p.b, fo);
    p.value = value.integral;
    p.weight = kronrod_rule(p.a, p.b, wo).integral;
    p.error = value.error;
    p.floor = value.floor;
    p.difference = std::fabs(value.integral - value.gauss);
    // A kink inside a panel never split: twice |K - G| (the Kronrod sum's
    // error there is typically a fifth of the Gauss sum's, |K - G|), with no
    // second opinion yet; judge_pairs revises it once the panel is split.
    if (p.kink && std::isnan(p.parent)) p.error = std::max(kUnsplitKinkFactor * p.difference, value.floor);
    integral.evaluations += kKronrodPoints;
  }
}

// Panels split from one at the last level: the difference delta between the
// parent's sum and theirs estimates the parent's error, whatever the kinks
// inside. The pair's error is smaller: where a kink remains inside a child it
// shrinks with the square of the width (a quarter), elsewhere far faster. A
// child holding a kink gets the larger of half its own |K - G| and half of
// delta (shared with its sibling if that holds a kink too): two estimates that
// are small together by chance far more rarely than one (a kink whose |K - G|
// was small by chance once kept the hemispherical total of the oxidised wafer
// at 300 K 2.5e-7 off while it reported 2e-9). A child without a kink keeps
// the smooth estimate.
void judge_pairs(AdaptiveIntegral& integral) {
  std::vector<Panel>& panels = integral.panels;
  for (std::size_t k = 0; k + 1 < panels.size(); ++k) {
    Panel& left = panels[k];
    if (std::isnan(left.parent) || left.judged) continue;
    Panel& right = panels[k + 1];
    left.judged = right.judged = true;
    const double delta = std::fabs(left.parent - (left.value + right.value));
    const double kinked = (left.kink ? 1.0 : 0.0) + (right.kink ? 1.0 : 0.0);
    for (Panel* p : {&left, &right})
      if (p->kink) p->error = std::max({kChildKinkFactor * p->difference, kParentFactor * delta / kinked, p->floor});
  }
}

void sum_panels(AdaptiveIntegral& integral) {
  integral.value = integral.weight = integral.error = 0.0;
  for (const Panel& p : integral.panels) {
    integral.value += p.value;
    integral.weight += p.weight;
    integral.error += p.error;
  }
}

// Splits the panels of largest error until the rest is within half the
// allowance; false when none can be split (the resolution of doubles).
bool refine(AdaptiveIntegral& integral, double allowed, const std::vector<double>& kinks) {
  std::vector<Panel>& panels = integral.panels;
  std::vector<std::size_t> order(panels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t p, std::size_t q) { return panels[p].error > panels[q].error; });
  double remaining = integral.error;
  std::vector<double> at(panels.size(), NAN);
  bool any = false;
  for (std::size_t idx : order) {
    if (remaining <= 0.5 * allowed) break;
    const Panel& p = panels[idx];
    const double split = split_point(p.a, p.b, kinks);
    if (!(split > p.a && split < p.b) || (p.b - p.a) < 1e-12 * p.b) continue;  // resolution exhausted
    at[idx] = split;
    remaining -= p.error;
    any = true;
  }
  if (!any) return false;
  std::vector<Panel> next;
  next.reserve(panels.size() + order.size());
  for (std::size_t k = 0; k < panels.size(); ++k) {
    if (std::isnan(at[k])) {
      next.push_back(panels[k]);
      continue;
    }
    Panel left, right;
    left.a = panels[k].a;
    left.b = right.a = at[k];
    right.b = panels[k].b;
    left.parent = panels[k].value;
    left.kink = holds_kink(left.a, left.b, kinks);
    right.kink = holds_kink(right.a, right.b, kinks);
    next.push_back(left);
    next.push_back(right);
  }
  panels = std::move(next);
  return true;
}

// After a level: sums, convergence, and the panels of the next level.
void assess(AdaptiveIntegral& integral, const std::vector<double>& kinks, const Allowance& allowance,
            const AdaptiveLimits& limits) {
  sum_panels(integral);
  const double allowed = allowance(integral);
  if (!(integral.error > allowed)) {
    integral.done = true;
    return;
  }
  if (integral.panels.size() >= limits.max_panels || !refine(integral, allowed, kinks)) {
    integral.done = true;
    integral.converged = false;
  }
}

}  // namespace

void set_panels(AdaptiveIntegral& integral, const std::vector<double>& edges, const std::vector<double>& kinks) {
  integral.panels.clear();
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    Panel p;
    p.a = edges[e];
    p.b = edges[e + 1];
    p.kink = holds_kink(p.a, p.b, kinks);
    integral.panels.push_back(p);
  }
}

void mark_negligible(AdaptiveIntegral& integral, const std::function<double(double)>& weight, double fraction) {
  double total = 0.0;
  for (Panel& p : integral.panels) {
    double x[kKronrodPoints], w[kKronrodPoints];
    kronrod_nodes(p.a, p.b, x);
    for (int n = 0; n < kKronrodPoints; ++n) w[n] = weight(x[n]);
    p.weight = kronrod_rule(p.a, p.b, w).integral;
    total += p.weight;
  }
  for (Panel& p : integral.panels) p.coarse = p.weight <= fraction * total;
}

void integrate_adaptive(std::vector<AdaptiveIntegral>& integrals, std::size_t first, std::size_t last,
                        const std::vector<double>& kinks, const BatchIntegrand& integrand, const Allowance& allowance,
                        const std::function<void()>& level_done, const AdaptiveLimits& limits) {
  for (int level = 0; level < limits.max_levels; ++level) {
    const Batch batch = pending_nodes(integrals, first, last);
    if (batch.panels.empty()) break;
    std::vector<double> f(batch.x.size(), 0.0), w(batch.x.size(), 0.0);
    integrand(batch.owner, batch.x, f, w);
    apply_rule(integrals, batch, f, w);
    for (std::size_t i = first; i < last; ++i)
      if (!integrals[i].done) judge_pairs(integrals[i]);
    for (std::size_t i = first; i < last; ++i)
      if (!integrals[i].done) assess(integrals[i], kinks, allowance, limits);
    if (level_done) level_done();
  }
  for (std::size_t i = first; i < last; ++i) {
    if (integrals[i].done) continue;
    integrals[i].converged = false;
    sum_panels(integrals[i]);
  }
}

double integrate(const std::function<double(double)>& f, double a, double b, const std::vector<double>& breaks,
                 double abs_tol, double rel_tol, double ratio) {
  std::vector<AdaptiveIntegral> integrals(1);
  set_panels(integrals[0], initial_edges(a, b, breaks, ratio), {});
  integrate_adaptive(
      integrals, 0, 1, {},
      [&](const std::vector<std::size_t>&, const std::vector<double>& x, std::vector<double>& y, std::vector<double>&) {
        for (std::size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
      },
      [&](const AdaptiveIntegral& integral) { return std::max(abs_tol, rel_tol * std::fabs(integral.value)); });
  return integrals[0].value;
}

}  // namespace kelvara::frontend::detail
