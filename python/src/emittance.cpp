// _kelvara bindings of Planck-weighted emittance and pyrometry (the front
// end's emittance.h). Flat float64 arrays in and out; shapes, defaults and
// warnings are handled by kelvara/emittance.py.
//
// Units: wavelength µm, angle degrees, temperature K.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binding.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/radiometry/planck.h"

namespace kelvara::python {

namespace {

std::vector<double> to_vector(const Array& a) { return std::vector<double>(a.data(), a.data() + a.size()); }

Array to_array(const std::vector<double>& v) {
  Array out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// (wavelength, value, source) or None.
using ResponseArgument = std::optional<std::tuple<Array, Array, std::string>>;

std::shared_ptr<const fe::Response> response_from(const ResponseArgument& argument) {
  if (!argument) return nullptr;
  const auto& [wavelength, value, source] = *argument;
  return std::make_shared<const fe::Response>(fe::make_response(to_vector(wavelength), to_vector(value), source));
}

fe::Beyond beyond_from(const std::string& name) {
  if (name == "exclude") return fe::Beyond::exclude;
  if (name == "grey" || name == "gray") return fe::Beyond::grey;
  throw fe::InputError("beyond", "must be \"exclude\" or \"grey\" (got \"" + name + "\")");
}

py::list to_list(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(text);
  return list;
}

// Emittance at every temperature: arrays (emittance, error_estimate,
// covered_fraction, covered_emittance, short_end, long_end), the warnings and
// a dict of facts about the run.
py::tuple emittance(const fe::Stack& stack, const Array& temperature, double band_low, double band_high,
                    const ResponseArgument& response, double angle, bool hemispherical, const std::string& polarization,
                    const std::string& treatment, double source_temperature, const std::string& beyond,
                    double tolerance, unsigned threads, double angle_tolerance) {
  fe::EmittanceSettings settings;
  settings.angle_tolerance = angle_tolerance;
  settings.band_low_um = band_low;
  settings.band_high_um = band_high;
  settings.response = response_from(response);
  settings.angle_deg = angle;
  settings.hemispherical = hemispherical;
  settings.polarization = polarization_from(polarization);
  settings.treatment = treatment_from(treatment);
  settings.source_temperature_k = source_temperature;
  settings.beyond = beyond_from(beyond);
  settings.tolerance = tolerance;
  const std::vector<double> temperatures = to_vector(temperature);
  fe::EmittanceRun run;
  Interruptible{false, fe::Extrapolation::error, threads}.run(
      [&](const fe::EngineOptions& options) { run = fe::compute_emittance(stack, temperatures, settings, options); });
  const std::size_t n = run.values.size();
  std::vector<double> e(n), err(n), fraction(n), covered(n), short_end(n), long_end(n), converged(n);
  for (std::size_t i = 0; i < n; ++i) {
    const fe::EmittanceValue& v = run.values[i];
    e[i] = v.emittance;
    err[i] = v.error_estimate;
    fraction[i] = v.covered_fraction;
    covered[i] = v.covered_emittance;
    short_end[i] = v.short_end;
    long_end[i] = v.long_end;
    converged[i] = v.converged ? 1.0 : 0.0;
  }
  py::dict info;
  info["treatment"] = fe::treatment_name(run.treatment);
  info["band"] = py::make_tuple(run.band_low_um, run.band_high_um);
  info["covered"] = py::make_tuple(run.covered_low_um, run.covered_high_um);
  info["evaluations"] = run.evaluations;
  return py::make_tuple(to_array(e), to_array(err), to_array(fraction), to_array(covered), to_array(short_end),
                        to_array(long_end), to_array(converged), to_list(run.warnings), info);
}

// Pyrometry: readings at true temperatures (inverse false) or true
// temperatures for readings (inverse true); a second band makes a ratio
// pyrometer. Returns (true_k, reading_k, band_emittance, second_emittance,
// warnings).
py::tuple pyrometry(const fe::Stack& stack, const Array& temperature, bool inverse, double band_low, double band_high,
                    const ResponseArgument& response, double emissivity, double angle, const std::string& polarization,
                    std::optional<std::pair<double, double>> second_band, const ResponseArgument& second_response,
                    double emissivity_ratio, const std::string& treatment, const std::string& beyond, double tolerance,
                    unsigned threads) {
  fe::Pyrometer first;
  first.band_low_um = band_low;
  first.band_high_um = band_high;
  first.response = response_from(response);
  first.emissivity = emissivity;
  first.angle_deg = angle;
  first.polarization = polarization_from(polarization);
  if (!(angle >= 0.0 && angle < 90.0))
    throw fe::InputError("angle", "must lie in [0, 90) degrees from the normal (got " + std::to_string(angle) + ")");
  fe::Pyrometer second = first;
  if (second_band) {
    second.band_low_um = second_band->first;
    second.band_high_um = second_band->second;
    second.response = response_from(second_response);
  }
  fe::PyrometryOptions options;
  options.treatment = treatment_from(treatment);
  options.beyond = beyond_from(beyond);
  options.tolerance = tolerance;
  const std::vector<double> temperatures = to_vector(temperature);
  fe::PyrometerRun run;
  Interruptible{false, fe::Extrapolation::error, threads}.run([&](const fe::EngineOptions& engine) {
    if (second_band) {
      run = inverse ? fe::ratio_true_temperatures(stack, temperatures, first, second, emissivity_ratio, options, engine)
                    : fe::ratio_readings(stack, temperatures, first, second, emissivity_ratio, options, engine);
    } else {
      run = inverse ? fe::true_temperatures(stack, temperatures, first, options, engine)
                    : fe::pyrometer_readings(stack, temperatures, first, options, engine);
    }
  });
  const std::size_t n = run.values.size();
  std::vector<double> true_k(n), reading_k(n), eps1(n), eps2(n);
  for (std::size_t i = 0; i < n; ++i) {
    true_k[i] = run.values[i].true_k;
    reading_k[i] = run.values[i].reading_k;
    eps1[i] = run.values[i].band_emittance;
    eps2[i] = run.values[i].second_emittance;
  }
  return py::make_tuple(to_array(true_k), to_array(reading_k), to_array(eps1), to_array(eps2), to_list(run.warnings));
}

py::tuple read_response(const std::string& path) {
  const fe::Response r = fe::read_response_file(path);
  return py::make_tuple(to_array(r.wavelength_um), to_array(r.value));
}

}  // namespace

void register_emittance(py::module_& m) {
  m.def("emittance", &emittance, py::arg("stack"), py::arg("temperature"), py::arg("band_low"), py::arg("band_high"),
        py::arg("response"), py::arg("angle"), py::arg("hemispherical"), py::arg("polarization"), py::arg("treatment"),
        py::arg("source_temperature"), py::arg("beyond"), py::arg("tolerance"), py::arg("threads") = 0,
        py::arg("angle_tolerance") = fe::kDefaultAngleTolerance);
  m.def("pyrometry", &pyrometry, py::arg("stack"), py::arg("temperature"), py::arg("inverse"), py::arg("band_low"),
        py::arg("band_high"), py::arg("response"), py::arg("emissivity"), py::arg("angle"), py::arg("polarization"),
        py::arg("second_band"), py::arg("second_response"), py::arg("emissivity_ratio"), py::arg("treatment"),
        py::arg("beyond"), py::arg("tolerance"), py::arg("threads") = 0);
  m.def("read_response", &read_response, py::arg("path"));
  m.def("parse_temperatures", &fe::parse_temperatures, py::arg("text"), py::arg("option"));
  m.def("planck_radiance", py::vectorize(&fe::planck::spectral_radiance), py::arg("wavelength"),
        py::arg("temperature"));
  m.def("band_fraction", py::vectorize(&fe::planck::band_fraction), py::arg("wavelength_temperature"));
  m.attr("STEFAN_BOLTZMANN") = fe::planck::stefan_boltzmann();
}

}  // namespace kelvara::python
