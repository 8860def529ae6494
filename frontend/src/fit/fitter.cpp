// The fitter of every door: see fitter.h for the search and its statistics.
#include "kelvara/frontend/fit/fitter.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include "kelvara/frontend/checks/validity.h"
#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/text/errors.h"
#include "text/numbers.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

namespace kelvara::frontend {

using detail::format_number;

std::optional<FitQuantity> fit_quantity_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFitQuantityNames); ++i)
    if (name == kFitQuantityNames[i]) return static_cast<FitQuantity>(i);
  return std::nullopt;
}

FitData make_fit_data(std::vector<double> wavelength, std::vector<double> measured, std::vector<double> sigma,
                      const std::vector<double>& weights, const std::string& data_source,
                      const std::string& sigma_source, const std::string& weights_source) {
  FitData data;
  const std::size_t n = measured.size();
  data.scale.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string row = "row " + std::to_string(i + 1) + ": ";
    if (!sigma.empty()) {
      if (!(sigma[i] > 0.0))
        throw InputError(sigma_source, row + "uncertainties must be positive (got " + format_number(sigma[i]) + ")");
      data.scale.push_back(1.0 / sigma[i]);
    } else if (!weights.empty()) {
      if (!(weights[i] >= 0.0))
        throw InputError(weights_source, row + "weights must not be negative (got " + format_number(weights[i]) + ")");
      data.scale.push_back(std::sqrt(weights[i]));
    } else {
      data.scale.push_back(1.0);
    }
  }
  check_fit_data(wavelength, measured, data.scale, weights.empty() ? data_source : weights_source);
  data.wavelength = std::move(wavelength);
  data.measured = std::move(measured);
  data.sigma = std::move(sigma);
  return data;
}

namespace {

// One value for every data row, or one per row.
double at_row(const std::vector<double>& values, std::size_t i) { return values.size() == 1 ? values[0] : values[i]; }

std::vector<Point> data_points(const FitProblem& problem) {
  const std::size_t n = problem.data.wavelength.size();
  std::vector<Point> at(n);
  for (std::size_t i = 0; i < n; ++i)
    at[i] = Point{problem.data.wavelength[i], at_row(problem.angle, i), at_row(problem.temperature, i)};
  return at;
}

// The stack's parameter row with the fitted ones at x.
std::vector<double> row_at(const FitProblem& problem, const double* x) {
  std::vector<double> row = problem.row;
  for (std::size_t q = 0; q < problem.parameters.size(); ++q) row[problem.parameters[q].index] = x[q];
  return row;
}

// The model at many parameter points through the batch function, counting
// the points computed.
class Model {
 public:
  Model(const FitProblem& problem, const FitBatch& batch) : problem_(problem), batch_(batch) {}

  // points: m rows of the fitted parameters -> m * n values, row-major.
  std::vector<double> operator()(const std::vector<std::vector<double>>& points) {
    const std::size_t p = problem_.parameters.size(), n = problem_.data.wavelength.size();
    std::vector<double> flat(points.size() * p);
    for (std::size_t j = 0; j < points.size(); ++j) std::copy(points[j].begin(), points[j].end(), flat.begin() + j * p);
    std::vector<double> out(points.size() * n);
    evaluations_ += points.size();
    if (batch_)
      batch_(flat.data(), points.size(), out.data());
    else
      evaluate_fit_model(problem_, flat.data(), points.size(), out.data());
    return out;
  }

  std::vector<double> residuals(const std::vector<double>& x) {
    std::vector<double> r = (*this)({x});
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = (r[i] - problem_.data.measured[i]) * problem_.data.scale[i];
    return r;
  }

  // The Jacobian of the scaled residuals in x (n x p): central differences
  // with relative step `step` (absolute at 0), one-sided inwards at a bound;
  // every parameter in one batch. `points` receives the points computed.
  Eigen::MatrixXd jacobian(const std::vector<double>& x, double step,
                           std::vector<std::vector<double>>* computed = nullptr) {
    const auto& fitted = problem_.parameters;
    const std::size_t p = x.size(), n = problem_.data.wavelength.size();
    std::vector<std::vector<double>> points(2 * p, x);
    std::vector<double> width(p);
    for (std::size_t q = 0; q < p; ++q) {
      const double h = step * (x[q] != 0.0 ? std::fabs(x[q]) : 1.0);
      const double up = std::min(x[q] + h, fitted[q].high), down = std::max(x[q] - h, fitted[q].low);
      points[q][q] = up;
      points[p + q][q] = down;
      width[q] = up - down;
    }
    const std::vector<double> values = (*this)(points);
    Eigen::MatrixXd jac(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
    for (std::size_t q = 0; q < p; ++q)
      for (std::size_t i = 0; i < n; ++i)
        jac(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(q)) =
            (values[q * n + i] - values[(p + q) * n + i]) * problem_.data.scale[i] / width[q];
    if (computed) *computed = std::move(points);
    return jac;
  }

  std::size_t evaluations() const { return evaluations_; }

 private:
  const FitProblem& problem_;
  const FitBatch& batch_;
  std::size_t evaluations_ = 0;
};

// x of the fitted parameters from the unconstrained u of the minimiser, and
// dx/du: bounded parameters through low + (high - low)(1 + sin u)/2.
double to_x(const FitParameter& p, double u) {
  return p.bounded() ? std::clamp(p.low + (p.high - p.low) * 0.5 * (1.0 + std::sin(u)), p.low, p.high) : u;
}
double dx_du(const FitParameter& p, double u) { return p.bounded() ? (p.high - p.low) * 0.5 * std::cos(u) : 1.0; }
double to_u(const FitParameter& p, double x) {
  return p.bounded() ? std::asin(std::clamp(2.0 * (x - p.low) / (p.high - p.low) - 1.0, -1.0, 1.0)) : x;
}

struct Residuals : Eigen::DenseFunctor<double> {
  Residuals(Model& model, const std::vector<FitParameter>& fitted, double step, int points)
      : DenseFunctor<double>(static_cast<int>(fitted.size()), points), model(model), fitted(fitted), step(step) {}

  std::vector<double> x_of(const Eigen::VectorXd& u) const {
    std::vector<double> x(fitted.size());
    for (std::size_t q = 0; q < x.size(); ++q) x[q] = to_x(fitted[q], u(static_cast<Eigen::Index>(q)));
    return x;
  }

  int operator()(const Eigen::VectorXd& u, Eigen::VectorXd& f) const {
    const std::vector<double> r = model.residuals(x_of(u));
    for (std::size_t i = 0; i < r.size(); ++i) f(static_cast<Eigen::Index>(i)) = r[i];
    return 0;
  }

  int df(const Eigen::VectorXd& u, Eigen::MatrixXd& jac) const {
    jac = model.jacobian(x_of(u), step);
    for (std::size_t q = 0; q < fitted.size(); ++q)
      jac.col(static_cast<Eigen::Index>(q)) *= dx_du(fitted[q], u(static_cast<Eigen::Index>(q)));
    return 0;
  }

  Model& model;
  const std::vector<FitParameter>& fitted;
  double step;
};

// Radical inverse of i in base b: the Halton sequence's coordinate.
double radical_inverse(std::size_t i, unsigned b) {
  double value = 0.0, f = 1.0;
  while (i > 0) {
    f /= b;
    value += f * static_cast<double>(i % b);
    i /= b;
  }
  return value;
}

// Candidates of the global stage: an even grid over one bounded parameter, a
// Halton sequence over several; unbounded parameters at their initial value,
// preceded by the user's starting point when there is one.
std::vector<std::vector<double>> candidates(const std::vector<FitParameter>& fitted, std::size_t samples) {
  std::vector<double> start;
  bool own_start = false;
  std::vector<std::size_t> bounded;
  for (std::size_t q = 0; q < fitted.size(); ++q) {
    const FitParameter& p = fitted[q];
    start.push_back(p.initial ? *p.initial : 0.5 * (p.low + p.high));
    own_start = own_start || p.initial.has_value();
    if (p.bounded()) bounded.push_back(q);
  }
  std::vector<std::vector<double>> points;
  if (own_start || bounded.empty()) points.push_back(start);
  if (bounded.empty()) return points;
  static constexpr unsigned kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  for (std::size_t s = 0; s < samples; ++s) {
    std::vector<double> point = start;
    for (std::size_t b = 0; b < bounded.size(); ++b) {
      const double unit = bounded.size() == 1 ? (samples > 1 ? static_cast<double>(s) / (samples - 1) : 0.5)
                                              : radical_inverse(s + 1, kPrimes[b % std::size(kPrimes)]);
      const FitParameter& p = fitted[bounded[b]];
      point[bounded[b]] = p.low + unit * (p.high - p.low);
    }
    points.push_back(std::move(point));
  }
  return points;
}

const char* status_text(Eigen::LevenbergMarquardtSpace::Status status) {
  using namespace Eigen::LevenbergMarquardtSpace;
  switch (status) {
    case RelativeReductionTooSmall:
      return "converged: relative reduction of chi2 below tolerance";
    case RelativeErrorTooSmall:
      return "converged: relative change of the parameters below tolerance";
    case RelativeErrorAndReductionTooSmall:
      return "converged: parameters and chi2 within tolerance";
    case CosinusTooSmall:
      return "converged: residuals orthogonal to the Jacobian";
    case TooManyFunctionEvaluation:
      return "stopped: too many evaluations";
    case FtolTooSmall:
    case XtolTooSmall:
    case GtolTooSmall:
      return "stopped: tolerance too small for further progress";
    default:
      return "stopped";
  }
}

// The fit fails when the model is not a number at the data: which points, at
// which values, and the warnings that say why.
[[noreturn]] void model_failure(const FitProblem& problem, const std::vector<double>& x,
                                const std::vector<double>& curve) {
  std::vector<std::string> names;
  for (const FitParameter& q : problem.parameters) names.push_back(q.name);
  const std::vector<Point> at = data_points(problem);
  const std::vector<double> row = row_at(problem, x.data());
  const auto why =
      validity_warnings(substitute(*problem.stack, row.data()), at.data(), at.size(), problem.engine.extrapolate);
  throw InputError("", model_nan_problem(problem.data.wavelength, curve, names, x, why));
}

std::size_t default_samples(const std::vector<FitParameter>& fitted) {
  std::size_t bounded = 0;
  for (const FitParameter& q : fitted) bounded += q.bounded() ? 1 : 0;
  return bounded < 2 ? 128 * bounded : std::max<std::size_t>(256, 128 * bounded);
}

// Global stage: chi2 of every candidate in one batch; the best `starts` of
// them in distinct basins.
std::vector<std::vector<double>> global_stage(const FitProblem& problem, Model& model) {
  const FitData& data = problem.data;
  const std::vector<FitParameter>& fitted = problem.parameters;
  const std::size_t n = data.wavelength.size(), p = fitted.size();
  const std::size_t samples = problem.settings.samples > 0 ? problem.settings.samples : default_samples(fitted);
  const auto points = candidates(fitted, samples);
  const std::vector<double> values = model(points);
  std::vector<double> chi2(points.size(), 0.0);
  for (std::size_t j = 0; j < points.size(); ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const double r = (values[j * n + i] - data.measured[i]) * data.scale[i];
      chi2[j] += r * r;
    }
    if (!std::isfinite(chi2[j])) chi2[j] = HUGE_VAL;
  }
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return chi2[a] < chi2[b]; });
  // No candidate with a finite chi2: the data are finite and bounded
  // (check_fit_data), so the model is not a number at some data points.
  if (!(chi2[order[0]] < HUGE_VAL))
    model_failure(problem, points[order[0]],
                  std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(order[0] * n),
                                      values.begin() + static_cast<std::ptrdiff_t>((order[0] + 1) * n)));
  std::vector<std::vector<double>> chosen{points[order[0]]};
  for (std::size_t k = 1; k < order.size() && chosen.size() < problem.settings.starts; ++k) {
    // Distinct basins: skip candidates next to one already chosen.
    const auto& c = points[order[k]];
    const bool distinct = std::all_of(chosen.begin(), chosen.end(), [&](const std::vector<double>& other) {
      double distance = 0.0;
      for (std::size_t q = 0; q < p; ++q) {
        const double spread = fitted[q].bounded() ? fitted[q].high - fitted[q].low : 1.0;
        distance = std::max(distance, std::fabs(c[q] - other[q]) / spread);
      }
      return distance > 0.05;
    });
    if (distinct) chosen.push_back(c);
  }
  return chosen;
}

struct Outcome {
  std::vector<double> x;
  double chi2 = HUGE_VAL;
  bool converged = false;
  std::string status;
};

// Local stage from each chosen start; the least chi2 wins.
Outcome local_stage(const FitProblem& problem, Model& model, const std::vector<std::vector<double>>& chosen) {
  const std::vector<FitParameter>& fitted = problem.parameters;
  const FitSettings& settings = problem.settings;
  const std::size_t p = fitted.size();
  Outcome best;
  Residuals functor(model, fitted, settings.diff_step, static_cast<int>(problem.data.wavelength.size()));
  for (const auto& start : chosen) {
    Eigen::VectorXd u(static_cast<Eigen::Index>(p));
    for (std::size_t q = 0; q < p; ++q) {
      // A start on a bound is moved a little inside: there dx/du is 0 and
      // the minimiser could not move the parameter away from it.
      const FitParameter& b = fitted[q];
      const double inset = b.bounded() ? 1e-4 * (b.high - b.low) : 0.0;
      const double x = b.bounded() ? std::clamp(start[q], b.low + inset, b.high - inset) : start[q];
      u(static_cast<Eigen::Index>(q)) = to_u(b, x);
    }
    Eigen::LevenbergMarquardt<Residuals> lm(functor);
    lm.setMaxfev(static_cast<Eigen::Index>(settings.max_evaluations > 0 ? settings.max_evaluations : 100 * (p + 1)));
    if (settings.ftol >= 0.0) lm.setFtol(settings.ftol);
    if (settings.xtol >= 0.0) lm.setXtol(settings.xtol);
    if (settings.gtol >= 0.0) lm.setGtol(settings.gtol);
    const auto status = lm.minimize(u);
    Outcome outcome;
    outcome.x = functor.x_of(u);
    const auto r = model.residuals(outcome.x);
    outcome.chi2 = 0.0;
    for (double v : r) outcome.chi2 += v * v;
    outcome.converged = status >= 1 && status <= 4;
    outcome.status = status_text(status);
    if (!(outcome.chi2 >= best.chi2)) best = outcome;
  }
  return best;
}

// Covariance from the Jacobian at the solution: the pseudo-inverse of J^T J
// through the singular values of J, scaled by the reduced chi2 unless the
// uncertainties are taken as absolute. Fills errors and correlations too.
void statistics(const FitProblem& problem, const Eigen::MatrixXd& jac, FitResult& result) {
  const std::size_t n = problem.data.wavelength.size(), p = problem.parameters.size();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(jac, Eigen::ComputeThinV);
  const Eigen::VectorXd s = svd.singularValues();
  const double cut =
      std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, p)) * (s.size() > 0 ? s(0) : 0.0);
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  for (Eigen::Index k = 0; k < s.size(); ++k)
    if (s(k) > cut) covariance += svd.matrixV().col(k) * svd.matrixV().col(k).transpose() / (s(k) * s(k));
  if (!problem.settings.absolute_sigma || problem.data.sigma.empty()) covariance *= result.reduced_chi2;
  result.errors.resize(p);
  for (std::size_t q = 0; q < p; ++q)
    result.errors[q] = std::sqrt(covariance(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q)));
  result.covariance.resize(p * p);
  result.correlation.resize(p * p);
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b) {
      const double c = covariance(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
      result.covariance[a * p + b] = c;
      result.correlation[a * p + b] = c / (result.errors[a] * result.errors[b]);
    }
}

// The treatment of the stack at the points of the last Jacobian: one name,
// or "mixed" when thickness parameters put them on both sides of the rule.
std::string treatment_at(const FitProblem& problem, const std::vector<std::vector<double>>& points) {
  std::optional<Treatment> first;
  for (const auto& x : points) {
    const std::vector<double> row = row_at(problem, x.data());
    const Treatment t = resolve_parametric_treatment(*problem.stack, problem.treatment, row.data());
    if (!first)
      first = t;
    else if (!(t == *first))
      return "mixed";
  }
  return first ? treatment_name(*first) : std::string();
}

}  // namespace

void evaluate_fit_model(const FitProblem& problem, const double* points, std::size_t count, double* values) {
  const ParametricStack& stack = *problem.stack;
  const std::size_t n = problem.data.wavelength.size(), p = problem.parameters.size();
  const std::size_t width = stack.names.size(), total = count * n;
  const std::vector<Point> at_data = data_points(problem);
  std::vector<Point> at(total);
  std::vector<double> rows(total * width);
  for (std::size_t j = 0; j < count; ++j) {
    const std::vector<double> row = row_at(problem, points + j * p);
    for (std::size_t i = 0; i < n; ++i) {
      at[j * n + i] = at_data[i];
      std::copy(row.begin(), row.end(), rows.begin() + static_cast<std::ptrdiff_t>((j * n + i) * width));
    }
  }
  if (problem.quantity == FitQuantity::hemispherical) {
    std::vector<Hemispherical> h(total);
    evaluate_hemispherical(stack, problem.treatment, problem.polarization, at.data(), rows.data(), total, h.data(),
                           nullptr, problem.engine);
    for (std::size_t i = 0; i < total; ++i) values[i] = h[i].absorptance;
    return;
  }
  std::vector<Rta> r(total);
  evaluate_rta(stack, problem.treatment, problem.polarization, at.data(), rows.data(), total, r.data(), nullptr,
               problem.engine);
  for (std::size_t i = 0; i < total; ++i)
    values[i] = problem.quantity == FitQuantity::R ? r[i].R : problem.quantity == FitQuantity::T ? r[i].T : r[i].A;
}

std::optional<StartProblem> free_start_problem(const FitProblem& problem) {
  std::vector<double> start_row = problem.row;
  for (const FitParameter& q : problem.parameters) start_row[q.index] = q.initial ? *q.initial : 0.5 * (q.low + q.high);
  for (const FitParameter& q : problem.parameters) {
    if (q.bounded()) continue;
    const double x = *q.initial, h = problem.settings.diff_step * (x != 0.0 ? std::fabs(x) : 1.0);
    for (const double at : {x, x - h, x + h}) {
      std::vector<double> trial = start_row;
      trial[q.index] = at;
      try {
        (void)substitute(*problem.stack, trial.data());
      } catch (const InputError& e) {
        // Another parameter's start: refused later, where it is used.
        const std::string mine = "parameter {" + q.name + "} ";
        if (e.problem().rfind(mine, 0) != 0) break;
        const std::string why = e.problem().substr(mine.size());
        if (at == x) return StartProblem{q.name, why, false};
        return StartProblem{q.name, edge_start_problem(q.name, x, why), true};
      }
    }
  }
  return std::nullopt;
}

FitResult fit_stack(const FitProblem& problem, const FitBatch& batch) {
  const CarrierWatch watch;
  const FitData& data = problem.data;
  const std::size_t n = data.wavelength.size(), p = problem.parameters.size();
  Model model(problem, batch);
  FitResult result;
  result.starts = global_stage(problem, model);
  const Outcome best = local_stage(problem, model, result.starts);

  result.fitted = model({best.x});
  if (!std::all_of(result.fitted.begin(), result.fitted.end(), [](double v) { return std::isfinite(v); }) ||
      !std::isfinite(best.chi2))
    model_failure(problem, best.x, result.fitted);
  std::vector<std::vector<double>> jacobian_points;
  const Eigen::MatrixXd jac = model.jacobian(best.x, problem.settings.diff_step, &jacobian_points);
  result.values = best.x;
  result.chi2 = best.chi2;
  result.converged = best.converged;
  result.status = best.status;
  result.evaluations = model.evaluations();
  const double dof = static_cast<double>(n) - static_cast<double>(p);
  result.reduced_chi2 = dof > 0 ? best.chi2 / dof : std::numeric_limits<double>::quiet_NaN();
  statistics(problem, jac, result);

  result.residual.resize(n);
  double sum_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    result.residual[i] = result.fitted[i] - data.measured[i];
    sum_squares += result.residual[i] * result.residual[i];
  }
  result.rms_residual = std::sqrt(sum_squares / static_cast<double>(n));
  result.treatment = treatment_at(problem, jacobian_points);

  // Warnings about the models' validity, for the stack at the best values;
  // then the carrier solver's failures met on the way.
  const std::vector<double> best_row = row_at(problem, best.x.data());
  const std::vector<Point> at = data_points(problem);
  result.warnings =
      validity_warnings(substitute(*problem.stack, best_row.data()), at.data(), n, problem.engine.extrapolate);
  for (const std::string& w : watch.warnings())
    if (std::find(result.warnings.begin(), result.warnings.end(), w) == result.warnings.end())
      result.warnings.push_back(w);
  return result;
}

}  // namespace kelvara::frontend
