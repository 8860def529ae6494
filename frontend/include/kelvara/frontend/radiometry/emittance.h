// Planck-weighted emittance of a stack and what a pyrometer reads from it.
//
// Total or band emittance at a temperature T (the stack's optical constants
// taken at T):
//   eps(T) = int eps(lambda, T) B(lambda, Ts) w(lambda) dlambda
//            / int B(lambda, Ts) w(lambda) dlambda            over [l1, l2]
// with B Planck's spectral radiance (planck.h), w an optional detector or
// filter response and Ts = T (emittance) or the temperature of another source
// (absorptance of its radiation, e.g. a lamp at 3000 K). eps(lambda, T) is the
// directional absorptance at an angle (Kirchhoff: the directional emittance)
// or the library's hemispherical absorptance.
//
// The integral over the stack's covered wavelengths (coverage.h) is computed
// by globally adaptive Gauss-Kronrod quadrature (7/15 points per interval),
// split at the switch points of the optical constants, to a stated absolute
// tolerance in emittance; the points of every refinement level are evaluated
// together on the engine's threads. The blackbody power outside the covered
// range is never dropped silently: the fraction inside is reported, and the
// caller chooses to exclude the rest (renormalise over the covered band) or to
// hold the emittance at the covered ends as grey beyond them.
//
// Units: wavelength µm, angle degrees, temperature K.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// A detector or filter response: relative values >= 0 at ascending
// wavelengths, linear between them, 0 outside the table.
struct Response {
  std::string source;
  std::vector<double> wavelength_um;
  std::vector<double> value;

  double at(double wavelength_um) const;
};

// Checks a response (at least two nodes, finite, wavelengths > 0 and strictly
// ascending, values >= 0 and not all 0). Throws InputError naming `source`.
Response make_response(std::vector<double> wavelength_um, std::vector<double> value, std::string source);
// A response table: a table file (kelvara/frontend/text/table.h) of two
// columns, wavelength in µm and relative response; the checks of
// make_response name the line of the row. Throws InputError naming the file
// and line.
Response parse_response(std::string_view text, const std::string& source);
Response read_response_file(const std::string& path);

// Temperatures as a person types them: a number (kelvin), or a number followed
// by K or C (°C and degC accepted; Celsius adds 273.15). Lists and ranges as
// parse_values, the unit written after an item or a range applying to all of
// it: "950C", "1223K", "300:1300:50", "500C:900C:100", "27C,1000".
// Throws InputError naming `option`; results must be > 0 K, at most
// kMaxTemperatures of them (each costs a quadrature over the spectrum).
inline constexpr std::size_t kMaxTemperatures = 100'000;
std::vector<double> parse_temperatures(std::string_view text, std::string_view option);
double parse_temperature(std::string_view text, std::string_view option);

// Beyond the covered wavelengths: leave the power out and renormalise over the
// covered band, or hold the spectral emittance at each covered end as grey.
enum class Beyond { exclude, grey };
const char* beyond_name(Beyond beyond);  // "exclude", "grey"

// The smallest quadrature tolerance accepted: the rule's rounding floor is
// about 1e-13 in emittance (50 machine epsilons of each interval's integral,
// summed), and a tolerance below it would refine without end.
inline constexpr double kMinTolerance = 1e-12;

struct EmittanceSettings {
  // The band [band_low, band_high] in µm; the default is the whole spectrum.
  // Equal ends mean one wavelength (no integral).
  double band_low_um = 0.0;
  double band_high_um = HUGE_VAL;
  std::shared_ptr<const Response> response;  // optional
  bool hemispherical = false;                // else directional at angle_deg
  double angle_deg = 0.0;
  Polarization polarization = Polarization::mean;
  TreatmentChoice treatment = TreatmentChoice::automatic;
  // > 0: the Planck weight is that of a source at this temperature
  // (absorptance of its radiation); 0: the stack's own temperature.
  double source_temperature_k = 0.0;
  Beyond beyond = Beyond::exclude;
  double tolerance = 1e-4;  // absolute, in emittance, over the covered band
  // Hemispherical values of the general solver: the absolute accuracy of the
  // integral over the angle of incidence at each wavelength (see
  // with_angle_tolerance; InputError outside its bounds).
  double angle_tolerance = kDefaultAngleTolerance;
};

struct EmittanceValue {
  double temperature_k = 0.0;
  double emittance = 0.0;          // the result, after the choice for the uncovered part
  double error_estimate = 0.0;     // of the quadrature (absolute, in emittance)
  double covered_fraction = 0.0;   // of the weighted blackbody power of the band, in the covered range
  double covered_emittance = 0.0;  // over the covered part alone
  double short_end = NAN;          // spectral emittance at the covered ends (evaluated for grey)
  double long_end = NAN;
  double band_radiance = 0.0;   // int B w over the band (W m^-2 sr^-1, w taken as dimensionless)
  std::size_t evaluations = 0;  // spectral evaluations (shared ones counted once per temperature)
  bool converged = true;
};

struct EmittanceRun {
  std::vector<EmittanceValue> values;  // one per temperature, in input order
  Treatment treatment;
  double band_low_um = 0.0;  // the band after the response's support
  double band_high_um = HUGE_VAL;
  double covered_low_um = 0.0;  // the band inside the covered range
  double covered_high_um = 0.0;
  std::size_t evaluations = 0;  // stack evaluations made (after sharing)
  std::vector<std::string> warnings;
};

// Emittance at every temperature. Throws InputError for bad arguments (the
// stack, a band with l1 > l2 or l1 < 0, an angle outside [0, 90), a
// tolerance below kMinTolerance, temperatures <= 0) and Cancelled when the
// progress callback says so. The temperatures are integrated a group at a
// time, so that the memory a call holds does not grow with their number.
EmittanceRun compute_emittance(const Stack& stack, const std::vector<double>& temperatures_k,
                               const EmittanceSettings& settings, const EngineOptions& options = {});

// The same integral for a spectral emittance given as a function of
// (wavelength µm, temperature K), over the range and switch points of
// `coverage` (treatment and polarization of the settings are not used). A
// temperature-independent function is evaluated once per wavelength.
using SpectralFunction = std::function<double(double wavelength_um, double temperature_k)>;
EmittanceRun compute_emittance(const SpectralFunction& emittance, const SpectralCoverage& coverage,
                               bool temperature_independent, const std::vector<double>& temperatures_k,
                               const EmittanceSettings& settings, const EngineOptions& options = {});

// ---- Pyrometry ---------------------------------------------------------------
//
// A pyrometer collects S = int eps(lambda, T) B(lambda, T) w(lambda) dlambda
// over its band from the stack at the true temperature T (seen at its angle of
// view), and reports the temperature Tr of a body of its emissivity setting
// eps_s giving the same signal: eps_s int B(lambda, Tr) w dlambda = S.
// Radiation reflected from the surroundings is not counted. A ratio
// (two-colour) pyrometer reports Tr from the ratio of two such signals,
// S1/S2 = k_s int_1 B(Tr) w1 / int_2 B(Tr) w2, with k_s its emissivity-ratio
// (slope) setting eps_s1/eps_s2.

struct Pyrometer {
  double band_low_um = 0.0;  // equal ends: one wavelength
  double band_high_um = 0.0;
  std::shared_ptr<const Response> response;  // optional
  double emissivity = 1.0;                   // its emissivity setting, in (0, 1]
  double angle_deg = 0.0;
  Polarization polarization = Polarization::mean;
};

// What is wrong with an emissivity setting (empty when it lies in (0, 1]); a
// setting above 1 that reads as a percentage gets the fraction as a hint.
std::string emissivity_problem(double emissivity);

struct PyrometryOptions {
  TreatmentChoice treatment = TreatmentChoice::automatic;
  Beyond beyond = Beyond::exclude;
  double tolerance = 1e-7;              // of the band emittances
  double temperature_tolerance = 1e-4;  // K, of the solved temperatures
};

struct PyrometerValue {
  double true_k = 0.0;
  double reading_k = 0.0;
  double band_emittance = 0.0;    // the stack's, in the (first) band at true_k
  double second_emittance = NAN;  // ratio pyrometers: in the second band
  bool converged = true;
};

struct PyrometerRun {
  std::vector<PyrometerValue> values;
  std::vector<std::string> warnings;
};

// Readings at true temperatures, and true temperatures for readings.
PyrometerRun pyrometer_readings(const Stack& stack, const std::vector<double>& true_k, const Pyrometer& pyrometer,
                                const PyrometryOptions& options = {}, const EngineOptions& engine = {});
PyrometerRun true_temperatures(const Stack& stack, const std::vector<double>& readings_k, const Pyrometer& pyrometer,
                               const PyrometryOptions& options = {}, const EngineOptions& engine = {});
// Ratio pyrometers: `first` and `second` are the two channels (emissivity
// settings ignored; `ratio_setting` = eps_s1/eps_s2). The ratio must rise with
// temperature, as it does when the first band lies at shorter wavelengths.
PyrometerRun ratio_readings(const Stack& stack, const std::vector<double>& true_k, const Pyrometer& first,
                            const Pyrometer& second, double ratio_setting, const PyrometryOptions& options = {},
                            const EngineOptions& engine = {});
PyrometerRun ratio_true_temperatures(const Stack& stack, const std::vector<double>& readings_k, const Pyrometer& first,
                                     const Pyrometer& second, double ratio_setting,
                                     const PyrometryOptions& options = {}, const EngineOptions& engine = {});

// The blackbody signal int B(lambda, T) w dlambda of a band (B(lambda, T) for
// one wavelength), and its inverse: the temperature whose blackbody gives
// `signal` (to `tolerance` K).
double blackbody_signal(double band_low_um, double band_high_um, const Response* response, double temperature_k);
double blackbody_temperature(double band_low_um, double band_high_um, const Response* response, double signal,
                             double tolerance_k = 1e-6);

}  // namespace kelvara::frontend
