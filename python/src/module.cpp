// _kelvara: the compiled half of the Python package.
//
// A thin door onto the shared front end (frontend/): stack descriptions are
// parsed by its one parser and evaluated by its point engine, which makes one
// C API call per point on its own threads. This module only moves numbers
// between numpy arrays and the engine's point lists, releases the interpreter
// lock while the engine runs and turns front-end errors into Python ones.
// Broadcasting and result shapes are handled by the Python side
// (kelvara/__init__.py); every array seen here is flat, float64 and contiguous.
//
// Units, as everywhere in Kelvara: wavelength µm, angle degrees from the
// normal, temperature K, concentrations cm^-3, energies eV.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "binding.h"
#include "kelvara/frontend/frontend.h"
#include "kelvara/kelvara.h"

namespace py = pybind11;
namespace fe = kelvara::frontend;

void register_materials(py::module_& m);
void register_params(py::module_& m);  // params.cpp: parameterised stacks

namespace {

using kelvara::python::Array;
using kelvara::python::Buffer;
using kelvara::python::in_slices;
using kelvara::python::Interruptible;
using kelvara::python::polarization_from;
using kelvara::python::result_array;
using kelvara::python::treatment_from;

std::size_t common_length(std::initializer_list<const Array*> arrays) {
  const std::size_t n = static_cast<std::size_t>(arrays.begin()[0]->size());
  for (const Array* a : arrays) {
    if (a->ndim() != 1 || static_cast<std::size_t>(a->size()) != n)
      throw std::invalid_argument("internal: point arrays must be flat and of one length");
  }
  return n;
}

// The points of flat arrays of one length n, each array of length n or of
// length 1 (one value for every point: the package passes a scalar argument
// so rather than as n copies).
Buffer<fe::Point> make_points(const Array& wavelength, const Array& angle, const Array& temperature,
                              unsigned threads = 1) {
  std::size_t n = 1;
  for (const Array* a : {&wavelength, &angle, &temperature}) {
    if (a->ndim() != 1) throw std::invalid_argument("internal: point arrays must be flat");
    if (a->size() != 1) n = static_cast<std::size_t>(a->size());
  }
  for (const Array* a : {&wavelength, &angle, &temperature})
    if (a->size() != 1 && static_cast<std::size_t>(a->size()) != n)
      throw std::invalid_argument("internal: point arrays must be of one length or of length 1");
  const double* w = wavelength.data();
  const double* a = angle.data();
  const double* t = temperature.data();
  // Steps through each array: 0 for a single value.
  const std::size_t sw = wavelength.size() == 1 ? 0 : 1;
  const std::size_t sa = angle.size() == 1 ? 0 : 1;
  const std::size_t st = temperature.size() == 1 ? 0 : 1;
  Buffer<fe::Point> points(n);
  in_slices(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) points[i] = fe::Point{w[i * sw], a[i * sa], t[i * st]};
  });
  return points;
}

fe::Extrapolation extrapolation_from(const std::string& name) {
  const auto policy = fe::extrapolation_from_name(name);
  if (!policy) throw fe::InputError("extrapolate", "must be \"error\" or \"hold\" (got \"" + name + "\")");
  return *policy;
}

// The treatment of a run over these points: the automatic choice looks at the
// stack alone. Points are checked first, so a bad wavelength is reported as
// such rather than as a treatment problem.
fe::Treatment resolve(const fe::Stack& stack, const std::string& treatment, const Buffer<fe::Point>& points,
                      bool uses_angle) {
  const fe::TreatmentChoice choice = treatment_from(treatment);
  fe::check_points(points.data(), points.size(), uses_angle);
  return fe::resolve_treatment(stack, choice);
}

Buffer<fe::Point> spectral_points(const Array& wavelength, const Array& temperature, unsigned threads = 1) {
  Array no_angle(1);
  no_angle.mutable_data()[0] = 0.0;
  return make_points(wavelength, no_angle, temperature, threads);
}

py::list to_list(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(text);
  return list;
}

// R, T, A at every point and the validity warnings.
py::tuple rta(const fe::Stack& stack, const Array& wavelength, const Array& angle, const Array& temperature,
              const std::string& polarization, const std::string& treatment, const std::string& extrapolate,
              unsigned threads) {
  const fe::Polarization pol = polarization_from(polarization);
  const fe::Extrapolation policy = extrapolation_from(extrapolate);
  const Buffer<fe::Point> points = make_points(wavelength, angle, temperature, threads);
  const fe::Treatment chosen = resolve(stack, treatment, points, true);
  const std::size_t n = points.size();
  // The engine writes straight into the result arrays. The warnings scan
  // (a pass over every point) of a long call runs on its own thread meanwhile
  // rather than alone after the engine; that of a short call, or of one held
  // to one thread, after the engine on this thread (a thread started for it
  // would cost more than the scan). The future's destructor joins it on any
  // failure.
  Array R = result_array(n), T = result_array(n), A = result_array(n);
  double* r = R.mutable_data();
  double* t = T.mutable_data();
  double* a = A.mutable_data();
  std::vector<std::string> warnings;
  Interruptible{false, policy, threads}.run([&](const fe::EngineOptions& options) {
    constexpr std::size_t kScanAside = 1 << 16;  // points
    const auto launch =
        n >= kScanAside && threads != 1 ? std::launch::async | std::launch::deferred : std::launch::deferred;
    auto scan = std::async(launch, [&] { return fe::validity_warnings(stack, points.data(), n, policy); });
    fe::evaluate_rta(stack, chosen, pol, points.data(), n, r, t, a, options);
    warnings = scan.get();
  });
  return py::make_tuple(R, T, A, to_list(warnings), fe::treatment_name(chosen));
}

// Two fields of every engine record copied into two new result arrays, in
// slices on up to `threads` threads, while the calling thread finds the
// call's validity warnings with scan().
template <typename Record, typename Scan>
std::tuple<Array, Array, std::vector<std::string>> two_fields(const Buffer<Record>& out, std::size_t n,
                                                              unsigned threads, double Record::*first,
                                                              double Record::*second, const Scan& scan) {
  Array first_out = result_array(n), second_out = result_array(n);
  double* f = first_out.mutable_data();
  double* s = second_out.mutable_data();
  std::vector<std::string> warnings;
  in_slices(
      n, threads,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          f[i] = out[i].*first;
          s[i] = out[i].*second;
        }
      },
      [&] { warnings = scan(); });
  return {std::move(first_out), std::move(second_out), std::move(warnings)};
}

// Hemispherical absorptance and 1 - R at every (wavelength, temperature).
py::tuple hemispherical(const fe::Stack& stack, const Array& wavelength, const Array& temperature,
                        const std::string& polarization, const std::string& treatment, const std::string& extrapolate,
                        unsigned threads, double angle_tolerance) {
  const fe::Polarization pol = polarization_from(polarization);
  const fe::Extrapolation policy = extrapolation_from(extrapolate);
  const Buffer<fe::Point> points = spectral_points(wavelength, temperature, threads);
  const fe::Treatment chosen = fe::with_angle_tolerance(resolve(stack, treatment, points, false), angle_tolerance);
  const std::size_t n = points.size();
  Buffer<fe::Hemispherical> out(n);
  Interruptible{false, policy, threads}.run([&](const fe::EngineOptions& options) {
    fe::evaluate_hemispherical(stack, chosen, pol, points.data(), n, out.data(), options);
  });
  auto [absorptance, one_minus_r, warnings] =
      two_fields(out, n, threads, &fe::Hemispherical::absorptance, &fe::Hemispherical::one_minus_r,
                 [&] { return fe::validity_warnings(stack, points.data(), n, policy); });
  return py::make_tuple(absorptance, one_minus_r, to_list(warnings), fe::treatment_name(chosen));
}

// The treatment a run of rta or hemispherical over these wavelengths uses.
std::string treatment_for(const fe::Stack& stack, const Array& wavelength, const std::string& treatment) {
  Array room_temperature(1);
  room_temperature.mutable_data()[0] = 300.0;
  return fe::treatment_name(resolve(stack, treatment, spectral_points(wavelength, room_temperature), false));
}

// n and k of one material at every (wavelength, temperature).
py::tuple nk(const fe::Layer& material, const Array& wavelength, const Array& temperature,
             const std::string& extrapolate, unsigned threads) {
  const fe::Extrapolation policy = extrapolation_from(extrapolate);
  const Buffer<fe::Point> points = spectral_points(wavelength, temperature, threads);
  const std::size_t n = points.size();
  Buffer<fe::OpticalConstants> out(n);
  Interruptible{false, policy, threads}.run(
      [&](const fe::EngineOptions& options) { fe::evaluate_nk(material, points.data(), n, out.data(), options); });
  auto [n_out, k_out, warnings] = two_fields(out, n, threads, &fe::OpticalConstants::n, &fe::OpticalConstants::k,
                                             [&] { return fe::validity_warnings(material, points.data(), n, policy); });
  return py::make_tuple(n_out, k_out, to_list(warnings));
}

// Electron and hole concentrations (cm^-3) at every point.
py::tuple carriers(const Array& donors, const Array& acceptors, const Array& donor_energy, const Array& acceptor_energy,
                   const Array& temperature, unsigned threads) {
  const std::size_t n = common_length({&donors, &acceptors, &donor_energy, &acceptor_energy, &temperature});
  std::vector<fe::CarrierPoint> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = fe::CarrierPoint{donors.data()[i], acceptors.data()[i], donor_energy.data()[i],
                                 acceptor_energy.data()[i], temperature.data()[i]};
  }
  std::vector<fe::Carriers> out(n);
  Interruptible{false, fe::Extrapolation::error, threads}.run(
      [&](const fe::EngineOptions& options) { fe::evaluate_carriers(points.data(), n, out.data(), options); });
  Array electrons(n), holes(n);
  double* e = electrons.mutable_data();
  double* h = holes.mutable_data();
  for (std::size_t i = 0; i < n; ++i) {
    e[i] = out[i].electrons_cm3;
    h[i] = out[i].holes_cm3;
  }
  return py::make_tuple(electrons, holes, to_list(fe::carrier_warnings(points.data(), n)));
}

}  // namespace

namespace kelvara::python {
void register_emittance(py::module_& m);  // emittance.cpp
void register_fit(py::module_& m);        // fit.cpp
}  // namespace kelvara::python

PYBIND11_MODULE(_kelvara, m) {
  m.doc() = "Compiled core of the kelvara package; use the functions of `kelvara` itself.";
  m.attr("__version__") = kelvara_version();
  m.attr("MAX_LAYERS") = fe::kMaxLayers;
  m.attr("INCOHERENT_THICKNESS_UM") = fe::kIncoherentThicknessUm;

  // Bad input, with where it was found: a ValueError whose attributes say
  // which description (source), layer (-1: none) and field.
  static py::exception<fe::InputError> input_error(m, "InputError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const fe::InputError& e) {
      py::object error = py::handle(input_error.ptr())(e.what());
      error.attr("source") = e.source();
      error.attr("layer") = e.layer();
      error.attr("field") = e.field();
      error.attr("problem") = e.problem();
      PyErr_SetObject(input_error.ptr(), error.ptr());
    }
  });

  py::class_<fe::Layer>(m, "Layer", "One material (a layer without its place in a stack).")
      .def_property_readonly("material",
                             [](const fe::Layer& l) {
                               return l.material == fe::Material::data ? l.data_name : fe::material_name(l.material);
                             })
      .def_property_readonly("thickness", [](const fe::Layer& l) { return l.thickness_um; })
      .def_property_readonly("label", [](const fe::Layer& l) { return l.label; })
      .def_property_readonly(
          "coherence", [](const fe::Layer& l) { return fe::coherence_name(l.coherence); },
          "\"coherent\" or \"incoherent\" as the description gives it, \"auto\" when it leaves the "
          "choice to the stack's treatment")
      .def(
          "describe", [](const fe::Layer& l, bool with_thickness) { return fe::describe_layer(l, with_thickness); },
          py::arg("with_thickness") = true)
      .def("__repr__", [](const fe::Layer& l) { return "<kelvara material " + fe::describe_layer(l, false) + ">"; });

  py::class_<fe::Stack>(m, "Stack", "A checked layer stack, front to back.")
      .def_property_readonly("name", [](const fe::Stack& s) { return s.name; })
      .def_property_readonly("source", [](const fe::Stack& s) { return s.source; })
      .def_property_readonly("layers", [](const fe::Stack& s) { return s.layers; })
      .def("__len__", [](const fe::Stack& s) { return s.layers.size(); })
      .def("to_json", [](const fe::Stack& s) { return fe::to_json(s); })
      .def("to_line", [](const fe::Stack& s) { return fe::to_line(s); })
      .def("substrate_index", [](const fe::Stack& s) { return fe::substrate_index(s); })
      .def("incoherent_problem", [](const fe::Stack& s) { return fe::incoherent_problem(s); })
      .def("__repr__", [](const fe::Stack& s) { return "<kelvara stack " + fe::to_line(s) + ">"; });

  m.def("parse_stack_json", &fe::parse_stack_json, py::arg("text"), py::arg("source"));
  m.def("parse_stack_file", &fe::parse_stack_file, py::arg("path"));
  m.def("parse_stack_line", &fe::parse_stack_line, py::arg("line"), py::arg("source"));
  m.def("parse_material", &fe::parse_material, py::arg("text"), py::arg("source"));
  m.def(
      "parse_values", [](std::string_view text, std::string_view option) { return fe::parse_values(text, option); },
      py::arg("text"), py::arg("option"));
  m.def(
      "thread_count", [](std::size_t work) { return fe::thread_count(fe::EngineOptions{}, work); }, py::arg("work"),
      "Threads the engine uses for this many points.");

  m.def("rta", &rta, py::arg("stack"), py::arg("wavelength"), py::arg("angle"), py::arg("temperature"),
        py::arg("polarization"), py::arg("treatment"), py::arg("extrapolate") = "error", py::arg("threads") = 0);
  m.def("hemispherical", &hemispherical, py::arg("stack"), py::arg("wavelength"), py::arg("temperature"),
        py::arg("polarization"), py::arg("treatment"), py::arg("extrapolate") = "error", py::arg("threads") = 0,
        py::arg("angle_tolerance") = fe::kDefaultAngleTolerance);
  m.def("treatment", &treatment_for, py::arg("stack"), py::arg("wavelength"), py::arg("treatment"));
  m.def("nk", &nk, py::arg("material"), py::arg("wavelength"), py::arg("temperature"), py::arg("extrapolate") = "error",
        py::arg("threads") = 0);
  register_materials(m);  // python/src/materials.cpp
  m.def("carriers", &carriers, py::arg("donors"), py::arg("acceptors"), py::arg("donor_energy"),
        py::arg("acceptor_energy"), py::arg("temperature"), py::arg("threads") = 0);

  kelvara::python::register_emittance(m);
  kelvara::python::register_fit(m);
  register_params(m);
}
