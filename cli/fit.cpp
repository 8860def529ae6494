// kelvara fit: the {name} parameters of a stack fitted to a measured spectrum.
//
// This file reads the options, the stack and the data, and writes the
// result; the search itself (global stage, Levenberg-Marquardt from the best
// candidates, covariance from the Jacobian) is the front end's fitter
// (frontend/src/fit/fitter.cpp), which kelvara.fit and the web page's fit
// call as well.
#include "fit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>

#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/fit/fitter.h"
#include "kelvara/frontend/stack/params.h"
#include "shared.h"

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

// The measured spectrum: --data (a file, or the text of a request) with its
// optional third column, and --weights.
fe::FitData read_data(const FitOptions& options) {
  if (options.data.empty()) throw UsageError{"--data: give the measured spectrum (a CSV file)"};
  const std::string columns = "2 or 3 columns (wavelength, value[, sigma])";
  const auto rows = options.data_given ? fe::parse_number_rows(options.data_text, options.data, 2, 3, columns)
                                       : fe::read_number_rows(options.data, 2, 3, columns);
  std::vector<double> wavelength, measured, third;
  for (const auto& row : rows) {
    wavelength.push_back(row[0]);
    measured.push_back(row[1]);
    if (row.size() == 3) third.push_back(row[2]);
  }
  const std::size_t n = rows.size();
  std::vector<double> sigma, weights;
  if (options.weights == "column") {
    if (third.empty()) throw fe::InputError(options.data, "--weights column: the data have no third column");
    weights = third;
  } else if (!options.weights.empty()) {
    const auto w = fe::read_number_rows(options.weights, 1, 2, "1 or 2 columns ([wavelength,] weight)");
    if (w.size() != n)
      throw fe::InputError(options.weights,
                           std::to_string(w.size()) + " weights for " + std::to_string(n) + " data rows");
    for (std::size_t i = 0; i < n; ++i) {
      if (w[i].size() == 2 && w[i][0] != wavelength[i])
        throw fe::InputError(options.weights, "row " + std::to_string(i + 1) + ": wavelength " + number_text(w[i][0]) +
                                                  " differs from the data's " + number_text(wavelength[i]));
      weights.push_back(w[i].back());
    }
    if (!third.empty()) throw fe::InputError(options.data, "give uncertainties (third column) or --weights, not both");
  } else {
    sigma = third;
  }
  const std::string& weights_source = options.weights == "column" ? options.data : options.weights;
  return fe::make_fit_data(std::move(wavelength), std::move(measured), std::move(sigma), weights, options.data,
                           options.data, weights_source);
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

// One --fit: name=LOW:HIGH, name=LOW:HIGH:INITIAL or name=INITIAL.
fe::FitParameter fitted_parameter(const fe::ParametricStack& stack, const std::string& text) {
  auto [name, value] = name_value(text, "--fit", "name=LOW:HIGH, name=LOW:HIGH:INITIAL or name=INITIAL");
  fe::FitParameter p;
  p.name = name;
  p.index = parameter_index(stack, name, "--fit");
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
  return p;
}

// The fitted parameters (--fit) and the row of every parameter's value, the
// fixed ones (--fix) at theirs.
void read_parameters(const fe::ParametricStack& stack, const FitOptions& options, fe::FitProblem& problem) {
  for (const std::string& text : options.fit) {
    fe::FitParameter p = fitted_parameter(stack, text);
    for (const fe::FitParameter& other : problem.parameters)
      if (other.name == p.name) throw UsageError{"--fit: " + p.name + " is given twice"};
    problem.parameters.push_back(std::move(p));
  }
  problem.row.assign(stack.names.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<bool> known(stack.names.size(), false);
  for (const fe::FitParameter& p : problem.parameters) known[p.index] = true;
  for (const std::string& text : options.fixed) {
    auto [name, value] = name_value(text, "--fix", "name=VALUE");
    const std::size_t index = parameter_index(stack, name, "--fix");
    if (known[index]) throw UsageError{"--fix: " + name + " is fitted or fixed already"};
    problem.row[index] = option_number(value, "--fix " + name);
    known[index] = true;
  }
  for (std::size_t i = 0; i < known.size(); ++i)
    if (!known[i])
      throw UsageError{"no value for parameter {" + stack.names[i] + "}: fit it (--fit) or fix it (--fix)"};
}

std::string plus_minus(double value, double error) {
  std::ostringstream text;
  text.precision(8);
  text << value << " ± ";
  text.precision(3);
  text << error;
  return text.str();
}

// What the output says besides the result: the request in the user's terms.
struct Request {
  const fe::ParametricStack& stack;
  const fe::FitProblem& problem;
  const FitOptions& options;
  const StackOptions& stack_options;
};

Metadata metadata_of(const Request& request, const fe::FitResult& result) {
  const auto& fitted = request.problem.parameters;
  const std::size_t p = fitted.size();
  Metadata metadata = metadata_for("fit");
  metadata.text.emplace_back("stack_line", request.stack.to_line());
  metadata.text.emplace_back("quantity", request.options.quantity);
  metadata.text.emplace_back("data", request.options.data);
  metadata.text.emplace_back("points", std::to_string(request.problem.data.wavelength.size()));
  metadata.text.emplace_back("angle_deg", number_text(request.problem.angle[0]));
  metadata.text.emplace_back("temperature_K", number_text(request.problem.temperature[0]));
  metadata.text.emplace_back("polarization", request.stack_options.polarization);
  metadata.text.emplace_back("treatment", result.treatment);
  for (std::size_t q = 0; q < p; ++q)
    metadata.text.emplace_back(fitted[q].name, plus_minus(result.values[q], result.errors[q]));
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = a + 1; b < p; ++b)
      metadata.text.emplace_back("correlation " + fitted[a].name + " " + fitted[b].name,
                                 number_text(result.correlation[a * p + b]));
  metadata.text.emplace_back("chi2", number_text(result.chi2));
  metadata.text.emplace_back("reduced_chi2", number_text(result.reduced_chi2));
  metadata.text.emplace_back("rms_residual", number_text(result.rms_residual));
  metadata.text.emplace_back("status", result.status);
  metadata.text.emplace_back("evaluations", std::to_string(result.evaluations));
  metadata.warnings = result.warnings;
  return metadata;
}

// A p x p matrix, row-major, as rows.
std::vector<std::vector<double>> square(const std::vector<double>& flat, std::size_t p) {
  std::vector<std::vector<double>> rows(p);
  for (std::size_t a = 0; a < p; ++a) rows[a].assign(flat.begin() + a * p, flat.begin() + (a + 1) * p);
  return rows;
}

void write_json(std::FILE* out, const Request& request, const fe::FitResult& result) {
  const auto& fitted = request.problem.parameters;
  const fe::FitData& data = request.problem.data;
  const std::size_t p = fitted.size();
  nlohmann::json document;
  document["kelvara"] = kelvara_version();
  document["command"] = "fit";
  document["stack_line"] = request.stack.to_line();
  document["quantity"] = request.options.quantity;
  document["data"] = request.options.data;
  document["points"] = data.wavelength.size();
  document["angle_deg"] = request.problem.angle[0];
  document["temperature_K"] = request.problem.temperature[0];
  document["polarization"] = request.stack_options.polarization;
  document["treatment"] = result.treatment;
  document["names"] = nlohmann::json::array();
  document["parameters"] = nlohmann::json::object();
  for (std::size_t q = 0; q < p; ++q) {
    document["names"].push_back(fitted[q].name);
    nlohmann::json entry{{"value", result.values[q]}, {"error", result.errors[q]}};
    entry["low"] = fitted[q].bounded() ? nlohmann::json(fitted[q].low) : nlohmann::json(nullptr);
    entry["high"] = fitted[q].bounded() ? nlohmann::json(fitted[q].high) : nlohmann::json(nullptr);
    document["parameters"][fitted[q].name] = entry;
  }
  document["correlation"] = square(result.correlation, p);
  document["covariance"] = square(result.covariance, p);
  document["chi2"] = result.chi2;
  document["reduced_chi2"] = result.reduced_chi2;
  document["rms_residual"] = result.rms_residual;
  document["converged"] = result.converged;
  document["status"] = result.status;
  document["evaluations"] = result.evaluations;
  document["warnings"] = result.warnings;
  if (request.options.curve) {
    document["curve"] = {{"wavelength_um", data.wavelength},
                         {"measured", data.measured},
                         {"fitted", result.fitted},
                         {"residual", result.residual}};
    if (!data.sigma.empty()) document["curve"]["sigma"] = data.sigma;
  }
  const std::string text = document.dump(2) + "\n";
  std::fputs(text.c_str(), out);
}

void write_csv_result(std::FILE* out, const Request& request, const fe::FitResult& result) {
  const auto& fitted = request.problem.parameters;
  const fe::FitData& data = request.problem.data;
  const std::size_t p = fitted.size();
  const Metadata metadata = metadata_of(request, result);
  if (request.options.curve) {
    std::vector<Column> columns{Column{"wavelength_um", data.wavelength.data(), 1},
                                Column{"measured", data.measured.data(), 1}};
    if (!data.sigma.empty()) columns.push_back(Column{"sigma", data.sigma.data(), 1});
    columns.push_back(Column{"fitted", result.fitted.data(), 1});
    columns.push_back(Column{"residual", result.residual.data(), 1});
    write_csv(out, metadata, columns, data.wavelength.size());
    return;
  }
  // One row per fitted parameter: value, error, bounds and its correlation
  // with each fitted parameter. The name column is text: the comment lines
  // come from write_csv, the table from here.
  write_csv(out, metadata, {}, 0);
  std::fputs("parameter,value,error,low,high", out);
  for (const fe::FitParameter& q : fitted) std::fprintf(out, ",%s", q.name.c_str());
  std::fputc('\n', out);
  for (std::size_t q = 0; q < p; ++q) {
    std::fprintf(out, "%s,%s,%s,%s,%s", fitted[q].name.c_str(), number_text(result.values[q]).c_str(),
                 number_text(result.errors[q]).c_str(), number_text(fitted[q].low).c_str(),
                 number_text(fitted[q].high).c_str());
    for (std::size_t b = 0; b < p; ++b) std::fprintf(out, ",%s", number_text(result.correlation[q * p + b]).c_str());
    std::fputc('\n', out);
  }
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
      ->check(
          CLI::IsMember(std::vector<std::string>(std::begin(fe::kFitQuantityNames), std::end(fe::kFitQuantityNames))))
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

  fe::FitProblem problem;
  problem.stack = &stack;
  read_parameters(stack, options, problem);
  problem.data = read_data(options);
  problem.quantity = *fe::fit_quantity_from_name(options.quantity);
  problem.angle = {angles[0]};
  problem.temperature = {temperatures[0]};
  problem.polarization = polarization_of(stack_options.polarization);
  problem.treatment = treatment_choice_of(stack_options.treatment);
  problem.settings.samples = options.samples;
  problem.settings.starts = options.starts;
  problem.settings.diff_step = options.diff_step;
  problem.settings.absolute_sigma = options.absolute_sigma;
  problem.engine.threads = common.threads;
  problem.engine.extrapolate = common.extrapolate == "hold" ? fe::Extrapolation::hold : fe::Extrapolation::error;
  if (common.keep_going) problem.engine.progress = [&common](std::size_t, std::size_t) { return common.keep_going(); };

  // A start the stack cannot take, in the user's terms.
  if (const auto refused = fe::free_start_problem(problem))
    throw UsageError{"--fit " + refused->name + ": " + refused->problem +
                     (refused->at_edge ? " (--fit " + refused->name + "=LOW:HIGH)" : "")};

  const fe::FitResult result = fe::fit_stack(problem);
  for (const auto& w : result.warnings) warn(w);

  const Request request{stack, problem, options, stack_options};
  OutputFile file(common.output, common.sink);
  if (common.format == "json")
    write_json(file.stream(), request, result);
  else
    write_csv_result(file.stream(), request, result);
  file.commit();
  return 0;
}

}  // namespace kelvara::cli
