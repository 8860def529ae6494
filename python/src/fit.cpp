// Binding of the fitter (frontend/.../fit/fitter.h) for kelvara.fit: the
// Python side converts the arguments (kelvara/fitting.py); the search, its
// defaults, its statistics and its messages are the command line's. The
// interpreter lock is released while the fitter runs; a batch function given
// from Python (a cluster's) takes it back for each batch it computes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "binding.h"
#include "kelvara/frontend/fit/fitter.h"
#include "kelvara/frontend/frontend.h"

namespace py = pybind11;
namespace fe = kelvara::frontend;

namespace {

using kelvara::python::Array;

std::vector<double> to_vector(const Array& array) { return {array.data(), array.data() + array.size()}; }
std::vector<double> to_vector(const std::optional<Array>& array) {
  return array ? to_vector(*array) : std::vector<double>{};
}

// The problem's search settings from the keywords kelvara.fit accepts.
fe::FitSettings settings_of(const py::dict& options) {
  fe::FitSettings settings;
  const auto get = [&](const char* key) -> py::object {
    return options.contains(key) ? py::object(options[key]) : py::object(py::none());
  };
  if (!get("samples").is_none()) settings.samples = get("samples").cast<std::size_t>();
  settings.starts = get("starts").cast<unsigned>();
  settings.diff_step = get("diff_step").cast<double>();
  settings.absolute_sigma = get("absolute_sigma").cast<bool>();
  if (!get("max_nfev").is_none()) settings.max_evaluations = get("max_nfev").cast<std::size_t>();
  if (!get("ftol").is_none()) settings.ftol = get("ftol").cast<double>();
  if (!get("xtol").is_none()) settings.xtol = get("xtol").cast<double>();
  if (!get("gtol").is_none()) settings.gtol = get("gtol").cast<double>();
  return settings;
}

// A batch function of Python: points (count, p) -> values (count, n).
fe::FitBatch python_batch(const py::object& function, std::size_t p, std::size_t n) {
  return [function, p, n](const double* points, std::size_t count, double* values) {
    py::gil_scoped_acquire acquire;
    Array given({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(p)});
    std::copy(points, points + count * p, given.mutable_data());
    const Array out = py::cast<Array>(function(given));
    if (static_cast<std::size_t>(out.size()) != count * n)
      throw std::runtime_error("fit: the batch function returned " + std::to_string(out.size()) + " values for " +
                               std::to_string(count) + " points of " + std::to_string(n) + " wavelengths");
    std::copy(out.data(), out.data() + count * n, values);
  };
}

py::array_t<double> matrix(const std::vector<double>& flat, std::size_t p) {
  py::array_t<double> out({static_cast<py::ssize_t>(p), static_cast<py::ssize_t>(p)});
  std::copy(flat.begin(), flat.end(), out.mutable_data());
  return out;
}

// The fit of kelvara.fit. `fitted`: (name, low, high, initial or None) per
// fitted parameter; `row`: every parameter's value (the fitted ones
// anything). Returns {"start_problem": (name, problem, at_edge)} for a free
// parameter whose start cannot be used, else the result's fields.
py::dict fit(const fe::ParametricStack& stack, const Array& wavelength, const Array& measured,
             const std::optional<Array>& sigma, const std::optional<Array>& weights, const py::tuple& sources,
             const std::vector<std::tuple<std::string, double, double, std::optional<double>>>& fitted,
             const std::vector<double>& row, const std::string& quantity, const Array& angle, const Array& temperature,
             const std::string& polarization, const std::string& treatment, const py::dict& options, unsigned threads,
             const py::object& batch) {
  fe::FitProblem problem;
  problem.stack = &stack;
  problem.data =
      fe::make_fit_data(to_vector(wavelength), to_vector(measured), to_vector(sigma), to_vector(weights),
                        sources[0].cast<std::string>(), sources[1].cast<std::string>(), sources[2].cast<std::string>());
  for (const auto& [name, low, high, initial] : fitted) {
    fe::FitParameter parameter;
    parameter.name = name;
    parameter.index =
        static_cast<std::size_t>(std::find(stack.names.begin(), stack.names.end(), name) - stack.names.begin());
    if (parameter.index >= stack.names.size()) throw std::invalid_argument("internal: unknown parameter " + name);
    parameter.low = low;
    parameter.high = high;
    parameter.initial = initial;
    problem.parameters.push_back(parameter);
  }
  if (row.size() != stack.names.size()) throw std::invalid_argument("internal: one value per parameter");
  problem.row = row;
  const auto kind = fe::fit_quantity_from_name(quantity);
  if (!kind) throw std::invalid_argument("internal: unknown quantity " + quantity);
  problem.quantity = *kind;
  problem.angle = to_vector(angle);
  problem.temperature = to_vector(temperature);
  problem.polarization = kelvara::python::polarization_from(polarization);
  problem.treatment = kelvara::python::treatment_from(treatment);
  problem.settings = settings_of(options);
  if (const auto refused = fe::free_start_problem(problem)) {
    py::dict out;
    out["start_problem"] = py::make_tuple(refused->name, refused->problem, refused->at_edge);
    return out;
  }

  const fe::FitBatch remote =
      batch.is_none() ? fe::FitBatch{} : python_batch(batch, problem.parameters.size(), problem.data.wavelength.size());
  kelvara::python::Interruptible interruptible;
  interruptible.threads = threads;
  std::optional<fe::FitResult> result;
  // The result carries the carrier solver's failures with the other
  // warnings, which the Python side issues.
  try {
    py::gil_scoped_release release;
    problem.engine = interruptible.options();
    result = fe::fit_stack(problem, remote);
  } catch (const fe::Cancelled&) {
    if (interruptible.interrupted) throw py::error_already_set();
    throw;
  }
  const std::size_t p = problem.parameters.size();
  py::dict out;
  out["values"] = result->values;
  out["errors"] = result->errors;
  out["covariance"] = matrix(result->covariance, p);
  out["correlation"] = matrix(result->correlation, p);
  out["fitted"] = py::array_t<double>(static_cast<py::ssize_t>(result->fitted.size()), result->fitted.data());
  out["residual"] = py::array_t<double>(static_cast<py::ssize_t>(result->residual.size()), result->residual.data());
  out["sigma"] = problem.data.sigma.empty()
                     ? py::object(py::none())
                     : py::object(py::array_t<double>(static_cast<py::ssize_t>(problem.data.sigma.size()),
                                                      problem.data.sigma.data()));
  out["chi2"] = result->chi2;
  out["reduced_chi2"] = result->reduced_chi2;
  out["rms_residual"] = result->rms_residual;
  out["converged"] = result->converged;
  out["status"] = result->status;
  out["evaluations"] = result->evaluations;
  out["starts"] = result->starts;
  out["treatment"] = result->treatment;
  out["warnings"] = result->warnings;
  return out;
}

}  // namespace

namespace kelvara::python {

void register_fit(py::module_& m) {
  m.def("fit", &fit, py::arg("stack"), py::arg("wavelength"), py::arg("measured"), py::arg("sigma"), py::arg("weights"),
        py::arg("sources"), py::arg("fitted"), py::arg("row"), py::arg("quantity"), py::arg("angle"),
        py::arg("temperature"), py::arg("polarization"), py::arg("treatment"), py::arg("options"),
        py::arg("threads") = 0, py::arg("batch") = py::none());
  m.attr("FIT_QUANTITIES") =
      std::vector<std::string>(std::begin(fe::kFitQuantityNames), std::end(fe::kFitQuantityNames));
}

}  // namespace kelvara::python
