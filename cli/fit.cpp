// kelvara fit: the {name} parameters of a stack fitted to a measured spectrum.
//
// Thin-film spectra have a local minimum of the squared residuals for every
// interference order, so the search has two stages: the model at many
// parameter points spread over the bounds (one engine call), then a
// Levenberg-Marquardt least-squares fit (Eigen's) from the best few of them
// that lie in distinct basins; the best result wins. Bounds are kept by
// fitting u with x = low + (high - low) (1 + sin u) / 2. Standard errors and
// correlations come from the Jacobian J at the solution (central differences
// in x, one engine call): covariance = (J^T J)^-1, scaled by the reduced
// chi-square unless the given uncertainties are taken as absolute.
#include "fit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/stack/params.h"
#include "shared.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

namespace kelvara::cli {

namespace fe = kelvara::frontend;

namespace {

constexpr const char* kFitExample = R"(
STACK has parameters written {name} in numeric fields (thickness, n, k, donors, ...).
--data is a CSV file of wavelength (µm), measured value and optionally a third
column of standard uncertainties ('#' lines and one header line are skipped).
--fit name=LOW:HIGH searches the whole range (name=LOW:HIGH:INITIAL adds a start
of one's own); --fit name=INITIAL refines from that value only. Other parameters
need --fix name=VALUE.

Example: the oxide thickness of a wafer from its normal-incidence reflectance
  kelvara fit --stack "vacuum | silica {t_ox} | silicon 725 | vacuum" --data measured.csv --fit t_ox=0.05:0.5
prints the best values with standard errors and correlations, chi2 and the
residual as "# key: value" lines over a table parameter,value,error,low,high,
<correlation with each parameter>; --curve gives the table
wavelength_um,measured,fitted,residual instead (-f json: both, as fields).
--quantity emittance is the directional spectral emittance, A at --angle
(Kirchhoff's law); hemispherical the hemispherical spectral emittance.)";

const char* const kQuantities[] = {"R", "T", "A", "emittance", "hemispherical"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A finite number written whole, or nullopt.
std::optional<double> number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

struct Data {
  std::vector<double> wavelength, measured, sigma;  // sigma empty: none given
  std::vector<double> scale;                        // residuals are (model - measured) * scale
};

Data read_data(const FitOptions& options) {
  if (options.data.empty()) throw UsageError{"--data: give the measured spectrum (a CSV file)"};
  const std::string columns = "2 or 3 columns (wavelength, value[, sigma])";
  const auto rows = options.data_given ? fe::parse_number_rows(options.data_text, options.data, 2, 3, columns)
                                       : fe::read_number_rows(options.data, 2, 3, columns);
  Data data;
  std::vector<double> third;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    data.wavelength.push_back(row[0]);
    data.measured.push_back(row[1]);
    if (row.size() == 3) third.push_back(row[2]);
  }
  const std::size_t n = rows.size();
  std::vector<double> weights;
  if (options.weights == "column") {
    if (third.empty()) throw fe::InputError(options.data, "--weights column: the data have no third column");
    weights = third;
  } else if (!options.weights.empty()) {
    const auto w = fe::read_number_rows(options.weights, 1, 2, "1 or 2 columns ([wavelength,] weight)");
    if (w.size() != n)
      throw fe::InputError(options.weights,
                           std::to_string(w.size()) + " weights for " + std::to_string(n) + " data rows");
    for (std::size_t i = 0; i < n; ++i) {
      if (w[i].size() == 2 && w[i][0] != data.wavelength[i])
        throw fe::InputError(options.weights, "row " + std::to_string(i + 1) + ": wavelength " + number_text(w[i][0]) +
                                                  " differs from the data's " + number_text(data.wavelength[i]));
      weights.push_back(w[i].back());
    }
    if (!third.empty()) throw fe::InputError(options.data, "give uncertainties (third column) or --weights, not both");
  } else {
    data.sigma = third;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!data.sigma.empty()) {
      if (!(data.sigma[i] > 0.0))
        throw fe::InputError(options.data, "row " + std::to_string(i + 1) + ": uncertainties must be positive (got " +
                                               number_text(data.sigma[i]) + ")");
      data.scale.push_back(1.0 / data.sigma[i]);
    } else if (!weights.empty()) {
      if (!(weights[i] >= 0.0))
        throw fe::InputError(
            options.weights == "column" ? options.data : options.weights,
            "row " + std::to_string(i + 1) + ": weights must not be negative (got " + number_text(weights[i]) + ")");
      data.scale.push_back(std::sqrt(weights[i]));
    } else {
      data.scale.push_back(1.0);
    }
  }
  fe::check_fit_data(data.wavelength, data.measured, data.scale,
                     weights.empty() || options.weights == "column" ? options.data : options.weights);
  return data;
}

fe::ParametricStack read_parametric(const StackOptions& options) {
  if (!options.file.empty() && options.line_given) throw UsageError{"give either a stack file or --stack, not both"};
  if (options.line_given) return fe::parse_parametric_line(options.line, "--stack");
  if (options.json_given) return fe::parse_parametric_json(options.json, "stack");
  if (options.file == "-") {
    // Read up to one byte past the limit: an endless source is refused.
    std::string text;
    char buffer[65536];
    while (std::cin && text.size() <= fe::kMaxStackFileBytes) {
      std::cin.read(buffer, sizeof buffer);
      text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    }
    if (std::cin.bad()) throw fe::InputError("<stdin>", "cannot read the stack file: read error");
    if (text.size() > fe::kMaxStackFileBytes)
      throw fe::InputError("<stdin>", "larger than " + std::to_string(fe::kMaxStackFileBytes >> 20) +
                                          " MiB: not a stack file (a stack of 50 layers takes a few kilobytes)");
    return fe::parse_parametric_json(text, "<stdin>");
  }
  if (options.file.empty())
    throw UsageError{"no stack: give a JSON stack file, or --stack \"vacuum | silica {t_ox} | silicon 725 | vacuum\""};
  return fe::parse_parametric_file(options.file);
}

double option_number(std::string_view text, const std::string& option) {
  const auto value = number(text);
  if (!value) throw UsageError{option + ": \"" + std::string(text) + "\" is not a finite number"};
  return *value;
}

// Index of `name` among the stack's parameters; a usage error naming them otherwise.
std::size_t parameter_index(const fe::ParametricStack& stack, const std::string& name, const std::string& option) {
  const auto found = std::find(stack.names.begin(), stack.names.end(), name);
  if (found != stack.names.end()) return static_cast<std::size_t>(found - stack.names.begin());
  std::string known;
  for (const auto& n : stack.names) known += (known.empty() ? "" : ", ") + n;
  throw UsageError{option + ": the stack has no parameter {" + name +
                   "} (its parameters: " + (known.empty() ? "none" : known) + ")"};
}

std::pair<std::string, std::string> name_value(const std::string& text, const std::string& option, const char* form) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw UsageError{option + ": expected " + form + " (got \"" + text + "\")"};
  return {std::string(trim(text.substr(0, equals))), text.substr(equals + 1)};
}

struct Parameter {
  std::string name;
  std::size_t index = 0;  // into the stack's names
  double low = -HUGE_VAL, high = HUGE_VAL;
  std::optional<double> initial;
  bool bounded() const { return std::isfinite(low); }
};

// The model: the quantity at every data wavelength for many parameter points,
// one engine call per batch.
class Model {
 public:
  Model(const fe::ParametricStack& stack, const Data& data, const std::vector<Parameter>& fitted,
        std::vector<double> fixed_row, const std::string& quantity, double angle, double temperature,
        fe::Polarization polarization, fe::TreatmentChoice treatment, fe::EngineOptions options)
      : stack_(stack),
        data_(data),
        fitted_(fitted),
        row_(std::move(fixed_row)),
        quantity_(quantity),
        angle_(angle),
        temperature_(temperature),
        polarization_(polarization),
        treatment_(treatment),
        options_(std::move(options)) {}

  // points: m rows of the fitted parameters -> m * n values, row-major.
  std::vector<double> operator()(const std::vector<std::vector<double>>& points) {
    const std::size_t n = data_.wavelength.size();
    const std::size_t width = stack_.names.size();
    const std::size_t count = points.size() * n;
    std::vector<fe::Point> at(count);
    std::vector<double> values(count * width);
    for (std::size_t j = 0; j < points.size(); ++j) {
      std::vector<double> row = row_;
      for (std::size_t q = 0; q < fitted_.size(); ++q) row[fitted_[q].index] = points[j][q];
      for (std::size_t i = 0; i < n; ++i) {
        at[j * n + i] = fe::Point{data_.wavelength[i], angle_, temperature_};
        std::copy(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>((j * n + i) * width));
      }
    }
    evaluations_ += points.size();
    std::vector<double> out(count);
    treatments_.assign(count, fe::Treatment::coherent());
    if (quantity_ == "hemispherical") {
      std::vector<fe::Hemispherical> h(count);
      fe::evaluate_hemispherical(stack_, treatment_, polarization_, at.data(), values.data(), count, h.data(),
                                 treatments_.data(), options_);
      for (std::size_t i = 0; i < count; ++i) out[i] = h[i].absorptance;
    } else {
      std::vector<fe::Rta> r(count);
      fe::evaluate_rta(stack_, treatment_, polarization_, at.data(), values.data(), count, r.data(), treatments_.data(),
                       options_);
      for (std::size_t i = 0; i < count; ++i) out[i] = quantity_ == "R" ? r[i].R : quantity_ == "T" ? r[i].T : r[i].A;
    }
    return out;
  }

  std::vector<double> residuals(const std::vector<double>& x) {
    std::vector<double> r = (*this)({x});
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = (r[i] - data_.measured[i]) * data_.scale[i];
    return r;
  }

  // The Jacobian of the scaled residuals in x (n x p): central differences
  // with relative step `step` (absolute at 0), one-sided inwards at a bound;
  // every parameter in one engine call.
  Eigen::MatrixXd jacobian(const std::vector<double>& x, double step) {
    const std::size_t p = x.size(), n = data_.wavelength.size();
    std::vector<std::vector<double>> points(2 * p, x);
    std::vector<double> width(p);
    for (std::size_t q = 0; q < p; ++q) {
      const double h = step * (x[q] != 0.0 ? std::fabs(x[q]) : 1.0);
      const double up = std::min(x[q] + h, fitted_[q].high), down = std::max(x[q] - h, fitted_[q].low);
      points[q][q] = up;
      points[p + q][q] = down;
      width[q] = up - down;
    }
    const std::vector<double> values = (*this)(points);
    Eigen::MatrixXd jac(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
    for (std::size_t q = 0; q < p; ++q)
      for (std::size_t i = 0; i < n; ++i)
        jac(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(q)) =
            (values[q * n + i] - values[(p + q) * n + i]) * data_.scale[i] / width[q];
    return jac;
  }

  std::size_t evaluations() const { return evaluations_; }
  const std::vector<fe::Treatment>& treatments() const { return treatments_; }

 private:
  const fe::ParametricStack& stack_;
  const Data& data_;
  const std::vector<Parameter>& fitted_;
  std::vector<double> row_;  // every parameter; fixed ones at their values
  std::string quantity_;
  double angle_, temperature_;
  fe::Polarization polarization_;
  fe::TreatmentChoice treatment_;
  fe::EngineOptions options_;
  std::size_t evaluations_ = 0;
  std::vector<fe::Treatment> treatments_;  // of the last call
};

// x of the fitted parameters from the unconstrained u of the minimiser, and
// dx/du: bounded parameters through low + (high - low)(1 + sin u)/2.
double to_x(const Parameter& p, double u) {
  return p.bounded() ? std::clamp(p.low + (p.high - p.low) * 0.5 * (1.0 + std::sin(u)), p.low, p.high) : u;
}
double dx_du(const Parameter& p, double u) { return p.bounded() ? (p.high - p.low) * 0.5 * std::cos(u) : 1.0; }
double to_u(const Parameter& p, double x) {
  return p.bounded() ? std::asin(std::clamp(2.0 * (x - p.low) / (p.high - p.low) - 1.0, -1.0, 1.0)) : x;
}

struct Residuals : Eigen::DenseFunctor<double> {
  Residuals(Model& model, const std::vector<Parameter>& fitted, double step, int points)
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
  const std::vector<Parameter>& fitted;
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
std::vector<std::vector<double>> candidates(const std::vector<Parameter>& fitted, std::size_t samples) {
  std::vector<double> start;
  bool own_start = false;
  std::vector<std::size_t> bounded;
  for (std::size_t q = 0; q < fitted.size(); ++q) {
    const Parameter& p = fitted[q];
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
      const Parameter& p = fitted[bounded[b]];
      point[bounded[b]] = p.low + unit * (p.high - p.low);
    }
    points.push_back(std::move(point));
  }
  return points;
}

struct Outcome {
  std::vector<double> x;
  double chi2 = HUGE_VAL;
  bool converged = false;
  std::string status;
};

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

std::string plus_minus(double value, double error) {
  std::ostringstream text;
  text.precision(8);
  text << value << " ± ";
  text.precision(3);
  text << error;
  return text.str();
}

}  // namespace

CLI::App* add_fit_command(CLI::App& app, CommonOptions& common, StackOptions& stack, FitOptions& options,
                          CLI::Option*& line) {
  auto* fit = app.add_subcommand("fit", "fit stack parameters {name} to a measured spectrum");
  auto* file = fit->add_option("STACK", stack.file, "JSON stack file with {name} parameters; - reads standard input");
  line = fit->add_option("-s,--stack", stack.line,
                         "one-line stack, e.g. \"vacuum | silica {t_ox} | silicon 725 | vacuum\"")
             ->excludes(file);
  fit->add_option("--data", options.data, "measured spectrum: CSV of wavelength (µm), value[, sigma]")->required();
  fit->add_option("--fit", options.fit, "name=LOW:HIGH, name=LOW:HIGH:INITIAL or name=INITIAL (repeatable)")
      ->required();
  fit->add_option("--fix", options.fixed, "name=VALUE of a parameter not fitted (repeatable)");
  fit->add_option("-q,--quantity", options.quantity, "the measured quantity")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kQuantities), std::end(kQuantities))))
      ->capture_default_str();
  fit->add_option("--weights", options.weights,
                  "'column': the data's third column holds weights w (residuals scaled by sqrt w) instead of "
                  "uncertainties; or a CSV file of one weight per data row ([wavelength,] weight)");
  fit->add_flag("--absolute-sigma", options.absolute_sigma,
                "take the uncertainties as exact: no scaling of the covariance by the reduced chi2");
  fit->add_flag("--curve", options.curve,
                "write the fitted curve (wavelength, measured, fitted, residual) as the table");
  fit->add_option("--samples", options.samples,
                  "points of the global stage (default 128 per bounded parameter, at least 256 for two or more)");
  fit->add_option("--starts", options.starts, "local fits started from the best global points")
      ->check(CLI::Range(1u, 100u))
      ->capture_default_str();
  fit->add_option("--diff-step", options.diff_step, "relative step of the central differences of the Jacobian")
      ->check(CLI::Range(1e-12, 0.1))
      ->capture_default_str();
  fit->add_option("-a,--angle", stack.angle, "angle of incidence (and of observation), degrees")->capture_default_str();
  fit->add_option("-p,--polarization", stack.polarization, "p (TM), s (TE) or mean (unpolarized)")
      ->check(CLI::IsMember({"p", "s", "mean"}))
      ->capture_default_str();
  fit->add_option("--treatment", stack.treatment, treatment_help())
      ->check(CLI::IsMember(treatment_words()))
      ->capture_default_str();
  fit->add_option("-t,--temperature", common.temperature, "temperature of the specimen: K, or C for °C")
      ->capture_default_str();
  fit->add_option("-f,--format", common.format, "output format")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  fit->add_option("-o,--output", common.output, "output file (written whole or not at all); default stdout");
  fit->add_option("-j,--threads", common.threads, "threads; 0 = all cores")->capture_default_str();
  fit->add_option("--extrapolate", common.extrapolate,
                  "outside a data material's range: error, or hold its end values (one warning each)")
      ->check(CLI::IsMember({"error", "hold"}))
      ->capture_default_str();
  fit->add_option("--materials-dir", common.materials_dirs,
                  "folder of material files searched first (repeatable); then KELVARA_MATERIALS_PATH");
  fit->footer(kFitExample);
  return fit;
}

int run_fit(const CommonOptions& common, const StackOptions& stack_options, const FitOptions& options) {
  // Options first (usage errors), then the stack and the data (input errors).
  const auto angles = values_of(stack_options.angle, "--angle");
  if (angles.size() != 1) throw UsageError{"--angle: one angle for a fit"};
  check_range(angles, "--angle", 0.0, true, 90.0, "degrees is outside [0, 90)");
  const auto temperatures = temperatures_of(common.temperature, "--temperature");
  if (temperatures.size() != 1) throw UsageError{"--temperature: one temperature for a fit"};
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");
  const fe::ParametricStack stack = read_parametric(stack_options);

  std::vector<Parameter> fitted;
  for (const std::string& text : options.fit) {
    auto [name, value] = name_value(text, "--fit", "name=LOW:HIGH, name=LOW:HIGH:INITIAL or name=INITIAL");
    Parameter p;
    p.name = name;
    p.index = parameter_index(stack, name, "--fit");
    for (const Parameter& other : fitted)
      if (other.name == name) throw UsageError{"--fit: " + name + " is given twice"};
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t colon; (colon = value.find(':', start)) != std::string::npos; start = colon + 1)
      parts.push_back(value.substr(start, colon - start));
    parts.push_back(value.substr(start));
    const std::string option = "--fit " + name;
    if (parts.size() == 1) {
      p.initial = option_number(parts[0], option);
    } else if (parts.size() <= 3) {
      p.low = option_number(parts[0], option);
      p.high = option_number(parts[1], option);
      if (!(p.low < p.high)) throw UsageError{option + ": the bounds need LOW < HIGH (got \"" + value + "\")"};
      if (parts.size() == 3) {
        p.initial = option_number(parts[2], option);
        if (!(*p.initial >= p.low && *p.initial <= p.high))
          throw UsageError{option + ": the initial value must lie within the bounds (got \"" + value + "\")"};
      }
    } else {
      throw UsageError{option + ": expected LOW:HIGH, LOW:HIGH:INITIAL or INITIAL (got \"" + value + "\")"};
    }
    fitted.push_back(p);
  }
  std::vector<double> row(stack.names.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<bool> known(stack.names.size(), false);
  for (const Parameter& p : fitted) known[p.index] = true;
  for (const std::string& text : options.fixed) {
    auto [name, value] = name_value(text, "--fix", "name=VALUE");
    const std::size_t index = parameter_index(stack, name, "--fix");
    if (known[index]) throw UsageError{"--fix: " + name + " is fitted or fixed already"};
    row[index] = option_number(value, "--fix " + name);
    known[index] = true;
  }
  for (std::size_t i = 0; i < known.size(); ++i)
    if (!known[i])
      throw UsageError{"no value for parameter {" + stack.names[i] + "}: fit it (--fit) or fix it (--fix)"};

  const Data data = read_data(options);
  const std::size_t n = data.wavelength.size(), p = fitted.size();

  // A free parameter is varied on both sides of its start from the first
  // Jacobian on: a start at the edge of the values its fields take (a
  // thickness of 0) is refused here, in the user's terms.
  {
    std::vector<double> start_row = row;
    for (const Parameter& q : fitted) start_row[q.index] = q.initial ? *q.initial : 0.5 * (q.low + q.high);
    for (const Parameter& q : fitted) {
      if (q.bounded()) continue;
      const double x = *q.initial, h = options.diff_step * (x != 0.0 ? std::fabs(x) : 1.0);
      for (const double at : {x, x - h, x + h}) {
        std::vector<double> trial = start_row;
        trial[q.index] = at;
        try {
          (void)fe::substitute(stack, trial.data());
        } catch (const fe::InputError& e) {
          // Another parameter's start: refused later, where it is used.
          const std::string mine = "parameter {" + q.name + "} ";
          if (e.problem().rfind(mine, 0) != 0) break;
          const std::string problem = e.problem().substr(mine.size());
          if (at == x) throw UsageError{"--fit " + q.name + ": " + problem};
          throw UsageError{"--fit " + q.name + ": " + fe::edge_start_problem(q.name, x, problem) + " (--fit " + q.name +
                           "=LOW:HIGH)"};
        }
      }
    }
  }

  fe::EngineOptions engine;
  engine.threads = common.threads;
  engine.extrapolate = common.extrapolate == "hold" ? fe::Extrapolation::hold : fe::Extrapolation::error;
  if (common.keep_going) engine.progress = [&common](std::size_t, std::size_t) { return common.keep_going(); };
  const fe::CarrierWatch watch;
  Model model(stack, data, fitted, row, options.quantity, angles[0], temperatures[0],
              polarization_of(stack_options.polarization), treatment_choice_of(stack_options.treatment), engine);

  // The fit fails when the model is not a number at the data: which points,
  // at which values, and the warnings that say why.
  const auto model_failure = [&](const std::vector<double>& x, const std::vector<double>& curve) {
    std::vector<double> at_row = row;
    std::vector<std::string> names;
    for (std::size_t q = 0; q < p; ++q) {
      at_row[fitted[q].index] = x[q];
      names.push_back(fitted[q].name);
    }
    std::vector<fe::Point> at(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = fe::Point{data.wavelength[i], angles[0], temperatures[0]};
    const auto why = fe::validity_warnings(fe::substitute(stack, at_row.data()), at.data(), n, engine.extrapolate);
    throw fe::InputError("", fe::model_nan_problem(data.wavelength, curve, names, x, why));
  };

  // Global stage: chi2 of every candidate, one engine call.
  std::size_t bounded = 0;
  for (const Parameter& q : fitted) bounded += q.bounded() ? 1 : 0;
  const std::size_t samples =
      options.samples > 0 ? options.samples : (bounded < 2 ? 128 * bounded : std::max<std::size_t>(256, 128 * bounded));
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
  // (read_data), so the model is not a number at some data points.
  if (!(chi2[order[0]] < HUGE_VAL))
    model_failure(points[order[0]],
                  std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(order[0] * n),
                                      values.begin() + static_cast<std::ptrdiff_t>((order[0] + 1) * n)));
  std::vector<std::vector<double>> chosen{points[order[0]]};
  for (std::size_t k = 1; k < order.size() && chosen.size() < options.starts; ++k) {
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

  // Local stage from each chosen start; the least chi2 wins.
  Outcome best;
  Residuals functor(model, fitted, options.diff_step, static_cast<int>(n));
  for (const auto& start : chosen) {
    Eigen::VectorXd u(static_cast<Eigen::Index>(p));
    for (std::size_t q = 0; q < p; ++q) {
      // A start on a bound is moved a little inside: there dx/du is 0 and
      // the minimiser could not move the parameter away from it.
      const Parameter& b = fitted[q];
      const double inset = b.bounded() ? 1e-4 * (b.high - b.low) : 0.0;
      const double x = b.bounded() ? std::clamp(start[q], b.low + inset, b.high - inset) : start[q];
      u(static_cast<Eigen::Index>(q)) = to_u(b, x);
    }
    Eigen::LevenbergMarquardt<Residuals> lm(functor);
    lm.setMaxfev(100 * (p + 1));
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

  // Uncertainties from the Jacobian at the solution: the pseudo-inverse of
  // J^T J through the singular values of J.
  const std::vector<double> fitted_curve = model({best.x});
  if (!std::all_of(fitted_curve.begin(), fitted_curve.end(), [](double v) { return std::isfinite(v); }) ||
      !std::isfinite(best.chi2))
    model_failure(best.x, fitted_curve);
  const Eigen::MatrixXd jac = model.jacobian(best.x, options.diff_step);
  const std::vector<fe::Treatment> treatments = model.treatments();
  const double dof = static_cast<double>(n) - static_cast<double>(p);
  const double reduced = dof > 0 ? best.chi2 / dof : std::numeric_limits<double>::quiet_NaN();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(jac, Eigen::ComputeThinV);
  const Eigen::VectorXd s = svd.singularValues();
  const double cut =
      std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, p)) * (s.size() > 0 ? s(0) : 0.0);
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  for (Eigen::Index k = 0; k < s.size(); ++k)
    if (s(k) > cut) covariance += svd.matrixV().col(k) * svd.matrixV().col(k).transpose() / (s(k) * s(k));
  if (!options.absolute_sigma || data.sigma.empty()) covariance *= reduced;
  std::vector<double> errors(p);
  for (std::size_t q = 0; q < p; ++q)
    errors[q] = std::sqrt(covariance(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(q)));
  std::vector<std::vector<double>> correlation(p, std::vector<double>(p));
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b)
      correlation[a][b] =
          covariance(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) / (errors[a] * errors[b]);

  std::vector<double> residual(n);
  double sum_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    residual[i] = fitted_curve[i] - data.measured[i];
    sum_squares += residual[i] * residual[i];
  }
  const double rms = std::sqrt(sum_squares / static_cast<double>(n));
  const bool one_treatment =
      std::all_of(treatments.begin(), treatments.end(), [&](fe::Treatment t) { return t == treatments.front(); });
  const std::string treatment = one_treatment ? fe::treatment_name(treatments.front()) : "mixed";

  // Warnings about the models' validity, for the stack at the best values.
  std::vector<double> best_row = row;
  for (std::size_t q = 0; q < p; ++q) best_row[fitted[q].index] = best.x[q];
  std::vector<fe::Point> at(n);
  for (std::size_t i = 0; i < n; ++i) at[i] = fe::Point{data.wavelength[i], angles[0], temperatures[0]};
  std::vector<std::string> warnings =
      fe::validity_warnings(fe::substitute(stack, best_row.data()), at.data(), n, engine.extrapolate);
  append(warnings, watch.warnings());
  for (const auto& w : warnings) warn(w);

  Metadata metadata = metadata_for("fit");
  metadata.text.emplace_back("stack_line", stack.to_line());
  metadata.text.emplace_back("quantity", options.quantity);
  metadata.text.emplace_back("data", options.data);
  metadata.text.emplace_back("points", std::to_string(n));
  metadata.text.emplace_back("angle_deg", number_text(angles[0]));
  metadata.text.emplace_back("temperature_K", number_text(temperatures[0]));
  metadata.text.emplace_back("polarization", stack_options.polarization);
  metadata.text.emplace_back("treatment", treatment);
  for (std::size_t q = 0; q < p; ++q) metadata.text.emplace_back(fitted[q].name, plus_minus(best.x[q], errors[q]));
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = a + 1; b < p; ++b)
      metadata.text.emplace_back("correlation " + fitted[a].name + " " + fitted[b].name,
                                 number_text(correlation[a][b]));
  metadata.text.emplace_back("chi2", number_text(best.chi2));
  metadata.text.emplace_back("reduced_chi2", number_text(reduced));
  metadata.text.emplace_back("rms_residual", number_text(rms));
  metadata.text.emplace_back("status", best.status);
  metadata.text.emplace_back("evaluations", std::to_string(model.evaluations()));
  metadata.warnings = warnings;

  OutputFile file(common.output, common.sink);
  std::FILE* out = file.stream();
  if (common.format == "json") {
    nlohmann::json document;
    document["kelvara"] = kelvara_version();
    document["command"] = "fit";
    document["stack_line"] = stack.to_line();
    document["quantity"] = options.quantity;
    document["data"] = options.data;
    document["points"] = n;
    document["angle_deg"] = angles[0];
    document["temperature_K"] = temperatures[0];
    document["polarization"] = stack_options.polarization;
    document["treatment"] = treatment;
    document["names"] = nlohmann::json::array();
    document["parameters"] = nlohmann::json::object();
    for (std::size_t q = 0; q < p; ++q) {
      document["names"].push_back(fitted[q].name);
      nlohmann::json entry{{"value", best.x[q]}, {"error", errors[q]}};
      entry["low"] = fitted[q].bounded() ? nlohmann::json(fitted[q].low) : nlohmann::json(nullptr);
      entry["high"] = fitted[q].bounded() ? nlohmann::json(fitted[q].high) : nlohmann::json(nullptr);
      document["parameters"][fitted[q].name] = entry;
    }
    document["correlation"] = correlation;
    std::vector<std::vector<double>> cov(p, std::vector<double>(p));
    for (std::size_t a = 0; a < p; ++a)
      for (std::size_t b = 0; b < p; ++b)
        cov[a][b] = covariance(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
    document["covariance"] = cov;
    document["chi2"] = best.chi2;
    document["reduced_chi2"] = reduced;
    document["rms_residual"] = rms;
    document["converged"] = best.converged;
    document["status"] = best.status;
    document["evaluations"] = model.evaluations();
    document["warnings"] = warnings;
    if (options.curve) {
      document["curve"] = {{"wavelength_um", data.wavelength},
                           {"measured", data.measured},
                           {"fitted", fitted_curve},
                           {"residual", residual}};
      if (!data.sigma.empty()) document["curve"]["sigma"] = data.sigma;
    }
    const std::string text = document.dump(2) + "\n";
    std::fputs(text.c_str(), out);
  } else if (options.curve) {
    std::vector<Column> columns{Column{"wavelength_um", data.wavelength.data(), 1},
                                Column{"measured", data.measured.data(), 1}};
    if (!data.sigma.empty()) columns.push_back(Column{"sigma", data.sigma.data(), 1});
    columns.push_back(Column{"fitted", fitted_curve.data(), 1});
    columns.push_back(Column{"residual", residual.data(), 1});
    write_csv(out, metadata, columns, n);
  } else {
    // One row per fitted parameter: value, error, bounds and its
    // correlation with each fitted parameter.
    // The name column is text: the comment lines come from write_csv, the table from here.
    write_csv(out, metadata, {}, 0);
    std::fputs("parameter,value,error,low,high", out);
    for (const Parameter& q : fitted) std::fprintf(out, ",%s", q.name.c_str());
    std::fputc('\n', out);
    for (std::size_t q = 0; q < p; ++q) {
      std::fprintf(out, "%s,%s,%s,%s,%s", fitted[q].name.c_str(), number_text(best.x[q]).c_str(),
                   number_text(errors[q]).c_str(), number_text(fitted[q].low).c_str(),
                   number_text(fitted[q].high).c_str());
      for (std::size_t b = 0; b < p; ++b) std::fprintf(out, ",%s", number_text(correlation[q][b]).c_str());
      std::fputc('\n', out);
    }
  }
  file.commit();
  return 0;
}

}  // namespace kelvara::cli
