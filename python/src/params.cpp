// Bindings of parameterised stacks (frontend/.../params.h): parsing a stack
// whose numeric fields may be {name} parameters, and R, T, A and the
// hemispherical values with one row of parameter values per point. As in
// module.cpp, every array is flat, float64 and contiguous; the Python side
// (kelvara/params.py) broadcasts and reshapes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "binding.h"
#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/frontend.h"

namespace py = pybind11;
namespace fe = kelvara::frontend;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Runs the engine without the interpreter lock; Ctrl-C stops it.
template <typename Work>
void run_interruptible(fe::Extrapolation extrapolate, unsigned threads, Work&& work) {
  bool interrupted = false;
  fe::EngineOptions options;
  options.extrapolate = extrapolate;
  options.threads = threads;
  options.progress = [&interrupted](std::size_t, std::size_t) {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) interrupted = true;
    return !interrupted;
  };
  try {
    py::gil_scoped_release release;
    work(options);
  } catch (const fe::Cancelled&) {
    if (interrupted) throw py::error_already_set();
    throw;
  }
}

fe::Polarization polarization_from(const std::string& name) {
  if (name == "p") return fe::Polarization::p;
  if (name == "s") return fe::Polarization::s;
  if (name == "mean") return fe::Polarization::mean;
  throw fe::InputError("polarization", "must be \"p\", \"s\" or \"mean\" (got \"" + name + "\")");
}

fe::Extrapolation extrapolation_from(const std::string& name) {
  const auto policy = fe::extrapolation_from_name(name);
  if (!policy) throw fe::InputError("extrapolate", "must be \"error\" or \"hold\" (got \"" + name + "\")");
  return *policy;
}

fe::TreatmentChoice choice_from(const std::string& name) { return kelvara::python::treatment_from(name); }

// Points and the parameter rows of one call: wavelength, angle, temperature
// flat of length n; values of shape (n, number of parameters).
struct Call {
  std::vector<fe::Point> points;
  const double* values = nullptr;

  Call(const fe::ParametricStack& stack, const Array& wavelength, const Array& angle, const Array& temperature,
       const Array& values_array) {
    const auto n = static_cast<std::size_t>(wavelength.size());
    const std::size_t width = stack.names.size();
    if (static_cast<std::size_t>(angle.size()) != n || static_cast<std::size_t>(temperature.size()) != n ||
        static_cast<std::size_t>(values_array.size()) != n * width)
      throw std::invalid_argument("internal: point and parameter arrays differ in length");
    points.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      points[i] = fe::Point{wavelength.data()[i], angle.data()[i], temperature.data()[i]};
    values = values_array.data();
  }
};

py::list to_list(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(text);
  return list;
}

// The name of the treatment of every point, or the common one.
py::object treatment_names(const std::vector<fe::Treatment>& treatments) {
  if (treatments.empty()) return py::none();
  const bool same =
      std::all_of(treatments.begin(), treatments.end(), [&](fe::Treatment t) { return t == treatments.front(); });
  if (same) return py::str(fe::treatment_name(treatments.front()));
  py::list names;
  for (fe::Treatment t : treatments) names.append(fe::treatment_name(t));
  return std::move(names);
}

py::tuple rta(const fe::ParametricStack& stack, const Array& wavelength, const Array& angle, const Array& temperature,
              const Array& values, const std::string& polarization, const std::string& treatment,
              const std::string& extrapolate, unsigned threads) {
  const fe::Extrapolation policy = extrapolation_from(extrapolate);
  const fe::Polarization pol = polarization_from(polarization);
  const fe::TreatmentChoice choice = choice_from(treatment);
  const Call call(stack, wavelength, angle, temperature, values);
  const std::size_t n = call.points.size();
  std::vector<fe::Rta> out(n);
  std::vector<fe::Treatment> used(n);
  run_interruptible(policy, threads, [&](const fe::EngineOptions& options) {
    fe::evaluate_rta(stack, choice, pol, call.points.data(), call.values, n, out.data(), used.data(), options);
  });
  Array R(n), T(n), A(n);
  for (std::size_t i = 0; i < n; ++i) {
    R.mutable_data()[i] = out[i].R;
    T.mutable_data()[i] = out[i].T;
    A.mutable_data()[i] = out[i].A;
  }
  return py::make_tuple(R, T, A, to_list(fe::validity_warnings(stack, call.points.data(), call.values, n, policy)),
                        treatment_names(used));
}

py::tuple hemispherical(const fe::ParametricStack& stack, const Array& wavelength, const Array& temperature,
                        const Array& values, const std::string& polarization, const std::string& treatment,
                        const std::string& extrapolate, unsigned threads) {
  const fe::Extrapolation policy = extrapolation_from(extrapolate);
  const fe::Polarization pol = polarization_from(polarization);
  const fe::TreatmentChoice choice = choice_from(treatment);
  Array no_angle(wavelength.size());
  std::fill_n(no_angle.mutable_data(), no_angle.size(), 0.0);
  const Call call(stack, wavelength, no_angle, temperature, values);
  const std::size_t n = call.points.size();
  std::vector<fe::Hemispherical> out(n);
  std::vector<fe::Treatment> used(n);
  run_interruptible(policy, threads, [&](const fe::EngineOptions& options) {
    fe::evaluate_hemispherical(stack, choice, pol, call.points.data(), call.values, n, out.data(), used.data(),
                               options);
  });
  Array absorptance(n), one_minus_r(n);
  for (std::size_t i = 0; i < n; ++i) {
    absorptance.mutable_data()[i] = out[i].absorptance;
    one_minus_r.mutable_data()[i] = out[i].one_minus_r;
  }
  return py::make_tuple(absorptance, one_minus_r,
                        to_list(fe::validity_warnings(stack, call.points.data(), call.values, n, policy)),
                        treatment_names(used));
}

// The treatment of the stack with the parameters at these values.
std::string treatment(const fe::ParametricStack& stack, const std::vector<double>& values,
                      const std::string& treatment_name) {
  if (values.size() != stack.names.size()) throw std::invalid_argument("internal: one value per parameter");
  return fe::treatment_name(fe::resolve_parametric_treatment(stack, choice_from(treatment_name), values.data()));
}

// The validity warnings of a run over these wavelengths and temperatures
// with these parameter values (shape (n, number of parameters)).
py::list warnings(const fe::ParametricStack& stack, const Array& wavelength, const Array& temperature,
                  const Array& values, const std::string& extrapolate) {
  const auto n = static_cast<std::size_t>(wavelength.size());
  if (static_cast<std::size_t>(temperature.size()) != n ||
      static_cast<std::size_t>(values.size()) != n * stack.names.size())
    throw std::invalid_argument("internal: point and parameter arrays differ in length");
  std::vector<fe::Point> points(n);
  for (std::size_t i = 0; i < n; ++i) points[i] = fe::Point{wavelength.data()[i], 0.0, temperature.data()[i]};
  return to_list(fe::validity_warnings(stack, points.data(), values.data(), n, extrapolation_from(extrapolate)));
}

}  // namespace

void register_params(py::module_& m) {
  py::class_<fe::ParametricStack>(m, "ParametricStack",
                                  "A checked stack whose numeric fields may be named parameters {name}.")
      .def_property_readonly("names", [](const fe::ParametricStack& s) { return s.names; })
      .def_property_readonly(
          "stack", [](const fe::ParametricStack& s) { return s.stack; },
          "The stack with every parameter at a placeholder value.")
      .def("to_line", &fe::ParametricStack::to_line)
      .def("substitute",
           [](const fe::ParametricStack& s, const std::vector<double>& values) {
             if (values.size() != s.names.size()) throw std::invalid_argument("internal: one value per parameter");
             return fe::substitute(s, values.data());
           })
      .def("__repr__", [](const fe::ParametricStack& s) { return "<kelvara parametric stack " + s.to_line() + ">"; });

  m.def("parse_parametric_json", &fe::parse_parametric_json, py::arg("text"), py::arg("source"));
  m.def("parse_parametric_file", &fe::parse_parametric_file, py::arg("path"));
  m.def("parse_parametric_line", &fe::parse_parametric_line, py::arg("line"), py::arg("source"));
  m.def("parametric", &fe::parametric, py::arg("stack"));
  // A Material object put in place of the stand-in a layer of a dict or list
  // was parsed with; the layer keeps its thickness (a parameter or a number).
  m.def(
      "replace_parametric_layer",
      [](fe::ParametricStack stack, std::size_t index, const fe::Layer& layer) {
        if (index >= stack.stack.layers.size()) throw py::index_error("layer index out of range");
        fe::Layer placed = layer;
        placed.thickness_um = stack.stack.layers[index].thickness_um;
        placed.label = stack.stack.layers[index].label;
        stack.stack.layers[index] = placed;
        fe::check_stack(stack.stack);
        return stack;
      },
      py::arg("stack"), py::arg("index"), py::arg("layer"));
  m.def("rta_params", &rta, py::arg("stack"), py::arg("wavelength"), py::arg("angle"), py::arg("temperature"),
        py::arg("values"), py::arg("polarization"), py::arg("treatment"), py::arg("extrapolate"),
        py::arg("threads") = 0);
  m.def("hemispherical_params", &hemispherical, py::arg("stack"), py::arg("wavelength"), py::arg("temperature"),
        py::arg("values"), py::arg("polarization"), py::arg("treatment"), py::arg("extrapolate"),
        py::arg("threads") = 0);
  m.def("warnings_params", &warnings, py::arg("stack"), py::arg("wavelength"), py::arg("temperature"),
        py::arg("values"), py::arg("extrapolate"));
  m.def("treatment_params", &treatment, py::arg("stack"), py::arg("values"), py::arg("treatment"));
  // The fitters' shared reader and rules (kelvara.fitting).
  m.def("read_number_rows", &fe::read_number_rows, py::arg("path"), py::arg("min_width"), py::arg("max_width"),
        py::arg("expected"));
  m.def("check_fit_data", &fe::check_fit_data, py::arg("wavelength"), py::arg("measured"), py::arg("scale"),
        py::arg("source"));
  m.def("model_nan_problem", &fe::model_nan_problem, py::arg("wavelength"), py::arg("model"), py::arg("names"),
        py::arg("values"), py::arg("warnings"));
  m.def("edge_start_problem", &fe::edge_start_problem, py::arg("name"), py::arg("value"), py::arg("problem"));
}
