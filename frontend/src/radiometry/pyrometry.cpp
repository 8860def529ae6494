// Blackbody signals of a band, their inversion to a temperature, and what
// pyrometers read from a stack (see emittance.h).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/radiometry/planck.h"
#include "kelvara/frontend/text/errors.h"
#include "radiometry/bands.h"
#include "radiometry/quadrature.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::outside_coverage;
using detail::weighted_radiance;

// ---- Blackbody signals -----------------------------------------------------------

namespace detail {

// int B(lambda, T) w(lambda) dlambda over [a, b] (b may be infinite when there
// is no response).
double weighted_radiance(double a, double b, const Response* response, double temperature) {
  if (!(b > a)) return 0.0;
  if (!response) return planck::band_radiance(a, b, temperature);
  const double lo = std::max(a, response->wavelength_um.front());
  const double hi = std::min(b, response->wavelength_um.back());
  if (!(hi > lo)) return 0.0;
  return detail::integrate([&](double x) { return planck::spectral_radiance(x, temperature) * response->at(x); }, lo,
                           hi, response->wavelength_um, 0.0, 1e-13);
}

}  // namespace detail

double blackbody_signal(double band_low, double band_high, const Response* response, double temperature) {
  if (band_low == band_high)
    return planck::spectral_radiance(band_low, temperature) * (response ? response->at(band_low) : 1.0);
  return weighted_radiance(band_low, band_high, response, temperature);
}

namespace {

// Lockstep root finder for functions increasing in T: h(T_i) = 0 for every i.
// Secant steps in 1/T (Planck signals are nearly exponential in 1/T, Wien),
// kept inside the bracket once one is known; evaluations of all unsolved items
// are made together through `evaluate`.
using BatchFunction = std::function<void(const std::vector<std::size_t>& items, const std::vector<double>& temperatures,
                                         std::vector<double>& h)>;

struct RootState {
  double t0 = NAN, h0 = NAN;          // previous point
  double t1 = NAN, h1 = NAN;          // latest point
  double low = 0.0, high = HUGE_VAL;  // bracket: h(low) < 0 < h(high)
  double next = NAN;
  bool done = false;
  bool converged = false;
};

std::vector<RootState> solve_increasing(const std::vector<double>& guesses, double tolerance_k,
                                        const BatchFunction& evaluate) {
  std::vector<RootState> states(guesses.size());
  for (std::size_t i = 0; i < guesses.size(); ++i) states[i].next = guesses[i];
  for (int iteration = 0; iteration < 100; ++iteration) {
    std::vector<std::size_t> active;
    std::vector<double> temperatures;
    for (std::size_t i = 0; i < states.size(); ++i)
      if (!states[i].done) {
        active.push_back(i);
        temperatures.push_back(states[i].next);
      }
    if (active.empty()) break;
    std::vector<double> h(active.size());
    evaluate(active, temperatures, h);
    for (std::size_t j = 0; j < active.size(); ++j) {
      RootState& s = states[active[j]];
      const double t = temperatures[j];
      if (!std::isfinite(h[j])) {
        s.done = true;
        s.t1 = NAN;
        continue;
      }
      s.t0 = s.t1;
      s.h0 = s.h1;
      s.t1 = t;
      s.h1 = h[j];
      if (h[j] == 0.0) {
        s.done = s.converged = true;
        continue;
      }
      if (h[j] < 0.0)
        s.low = std::max(s.low, t);
      else
        s.high = std::min(s.high, t);
      double proposal;
      if (std::isnan(s.t0)) {
        proposal = h[j] < 0.0 ? t * 1.02 : t / 1.02;
      } else {
        const double u0 = 1.0 / s.t0, u1 = 1.0 / s.t1;
        const double u = u1 - s.h1 * (u1 - u0) / (s.h1 - s.h0);
        proposal = u > 0.0 ? 1.0 / u : HUGE_VAL;
      }
      const bool bracketed = s.low > 0.0 && std::isfinite(s.high);
      if (bracketed) {
        if (!(proposal > s.low && proposal < s.high)) proposal = 0.5 * (s.low + s.high);
      } else {
        proposal = std::clamp(proposal, t / 2.0, t * 2.0);
      }
      if (!(proposal < 1e6) || !(proposal > 1e-3)) {  // no temperature gives the signal
        s.done = true;
        s.t1 = NAN;
        continue;
      }
      if (std::fabs(proposal - t) <= tolerance_k || (bracketed && s.high - s.low <= tolerance_k)) {
        s.t1 = proposal;
        s.done = s.converged = true;
        continue;
      }
      s.next = proposal;
    }
  }
  return states;
}

}  // namespace

double blackbody_temperature(double band_low, double band_high, const Response* response, double signal,
                             double tolerance_k) {
  if (!(signal > 0.0) || !std::isfinite(signal)) return NAN;
  // Start from the Wien-approximation temperature at the band's centre.
  const double centre = band_low == band_high
                            ? band_low
                            : (response ? 0.5 * (std::max(band_low, response->wavelength_um.front()) +
                                                 std::min(band_high, response->wavelength_um.back()))
                                        : (std::isfinite(band_high) ? 0.5 * (band_low + band_high) : 10.0));
  double guess = 1000.0;
  {
    const double b1000 = blackbody_signal(band_low, band_high, response, 1000.0);
    if (b1000 > 0.0) {
      // ln S ~ ln S(1000) - c2/lambda (1/T - 1/1000)
      const double c2 = planck::second_radiation_constant();
      const double u = 1.0 / 1000.0 - std::log(signal / b1000) * centre / c2;
      if (u > 0.0) guess = std::clamp(1.0 / u, 1.0, 1e5);
    }
  }
  const auto states = solve_increasing(
      {guess}, tolerance_k, [&](const std::vector<std::size_t>&, const std::vector<double>& t, std::vector<double>& h) {
        for (std::size_t i = 0; i < t.size(); ++i) {
          const double s = blackbody_signal(band_low, band_high, response, t[i]);
          h[i] = s > 0.0 ? std::log(s / signal) : -HUGE_VAL;
          if (!std::isfinite(h[i])) h[i] = s > 0.0 ? HUGE_VAL : -745.0 * 10.0;  // far too cold
        }
      });
  return states[0].converged ? states[0].t1 : NAN;
}

// ---- Pyrometry ---------------------------------------------------------------------

namespace {

EmittanceSettings band_spec(const Pyrometer& p, const PyrometryOptions& options) {
  EmittanceSettings settings;
  settings.band_low_um = p.band_low_um;
  settings.band_high_um = p.band_high_um;
  settings.response = p.response;
  settings.hemispherical = false;
  settings.angle_deg = p.angle_deg;
  settings.polarization = p.polarization;
  settings.treatment = options.treatment;
  settings.beyond = options.beyond;
  settings.tolerance = options.tolerance;
  return settings;
}

}  // namespace

std::string emissivity_problem(double emissivity) {
  if (!(emissivity > 0.0) || !std::isfinite(emissivity))
    return "the emissivity setting must be a positive number (got " + format_number(emissivity) + ")";
  if (emissivity <= 1.0) return {};
  std::string text =
      "the emissivity setting is a fraction of a blackbody's, at most 1 (got " + format_number(emissivity) + ")";
  if (emissivity <= 100.0) {
    // Read as a percentage: 70 -> 0.70 (two decimals for a whole percentage), 1.5 -> 0.015.
    std::string hint = format_number(emissivity / 100.0);
    if (emissivity == std::floor(emissivity)) {
      const long percent = std::lround(emissivity);
      hint = std::to_string(percent / 100) + "." + (percent % 100 < 10 ? "0" : "") + std::to_string(percent % 100);
    }
    text += ": did you mean " + hint + "?";
  }
  return text;
}

namespace {

void check_pyrometer(const Pyrometer& p, const char* name) {
  if (!(p.band_low_um > 0.0) || !(p.band_high_um >= p.band_low_um) || !std::isfinite(p.band_high_um))
    throw InputError(name, "the band needs 0 < low <= high µm (got " + format_number(p.band_low_um) + " to " +
                               format_number(p.band_high_um) + ")");
  const std::string problem = emissivity_problem(p.emissivity);
  if (!problem.empty()) throw InputError(name, problem);
}

void check_temperatures(const std::vector<double>& t, const char* what) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (!(std::isfinite(t[i]) && t[i] > 0.0))
      throw InputError(std::string(what) + " " + std::to_string(i),
                       "must be a positive number of kelvin (got " + format_number(t[i]) + ")");
}

double signal_of(const Pyrometer& p, double temperature) {
  return blackbody_signal(p.band_low_um, p.band_high_um, p.response.get(), temperature);
}

void merge(std::vector<std::string>& into, const std::vector<std::string>& from) {
  for (const auto& w : from)
    if (std::find(into.begin(), into.end(), w) == into.end()) into.push_back(w);
}

// Band emittances at temperatures, with warnings merged into `warnings`.
std::vector<double> band_emittances(const Stack& stack, const std::vector<double>& t, const Pyrometer& p,
                                    const PyrometryOptions& options, const EngineOptions& engine,
                                    std::vector<std::string>& warnings) {
  const EmittanceRun run = compute_emittance(stack, t, band_spec(p, options), engine);
  merge(warnings, run.warnings);
  std::vector<double> out(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) out[i] = run.values[i].emittance;
  return out;
}

// Temperature of the ratio k * S1(T)/S2(T) = ratio of blackbody signals.
double ratio_temperature(const Pyrometer& first, const Pyrometer& second, double setting, double ratio,
                         double tolerance) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return NAN;
  const auto states = solve_increasing(
      {1000.0}, tolerance, [&](const std::vector<std::size_t>&, const std::vector<double>& t, std::vector<double>& h) {
        for (std::size_t i = 0; i < t.size(); ++i) {
          const double s1 = signal_of(first, t[i]), s2 = signal_of(second, t[i]);
          h[i] = s1 > 0.0 && s2 > 0.0 ? std::log(setting * s1 / s2 / ratio) : (s1 > 0.0 ? HUGE_VAL : -7450.0);
        }
      });
  return states[0].converged ? states[0].t1 : NAN;
}

void check_ratio(const Pyrometer& first, const Pyrometer& second, double setting) {
  check_pyrometer(first, "first band");
  check_pyrometer(second, "second band");
  if (!(setting > 0.0) || !std::isfinite(setting))
    throw InputError("ratio setting", "must be a positive number (got " + format_number(setting) + ")");
  const double c1 = 0.5 * (first.band_low_um + first.band_high_um);
  const double c2 = 0.5 * (second.band_low_um + second.band_high_um);
  if (!(c1 < c2))
    throw InputError("ratio pyrometer", "the first band must lie at shorter wavelengths than the second (centres " +
                                            format_number(c1) + " and " + format_number(c2) + " µm)");
}

// The warnings of a solved run: those of the band integrals at the true
// temperatures found (not at every trial temperature), and a note on readings
// no temperature gives.
void report_at_solutions(const Stack& stack, PyrometerRun& run, const std::vector<const Pyrometer*>& bands,
                         Beyond beyond,
                         const std::function<void(const std::vector<double>&, std::vector<std::string>&)>& integrate) {
  std::vector<double> solved;
  for (const PyrometerValue& v : run.values)
    if (v.converged) solved.push_back(v.true_k);
  if (!solved.empty()) integrate(solved, run.warnings);
  if (solved.size() == run.values.size()) return;
  std::string text = "no true temperature gives some of the readings (NaN in the output)";
  // A band without emittance explains them all: say which and what to do.
  const SpectralCoverage coverage = spectral_coverage(stack);
  for (const Pyrometer* p : bands)
    if (!(p->band_low_um <= coverage.longest_um && p->band_high_um >= coverage.shortest_um) &&
        beyond == Beyond::exclude) {
      text += ": " + outside_coverage(p->band_low_um, p->band_high_um, coverage, beyond);
      break;
    }
  run.warnings.push_back(text);
}

}  // namespace

PyrometerRun pyrometer_readings(const Stack& stack, const std::vector<double>& true_k, const Pyrometer& pyrometer,
                                const PyrometryOptions& options, const EngineOptions& engine) {
  check_pyrometer(pyrometer, "pyrometer");
  check_temperatures(true_k, "temperature");
  PyrometerRun run;
  const auto eps = band_emittances(stack, true_k, pyrometer, options, engine, run.warnings);
  run.values.resize(true_k.size());
  for (std::size_t i = 0; i < true_k.size(); ++i) {
    PyrometerValue& v = run.values[i];
    v.true_k = true_k[i];
    v.band_emittance = eps[i];
    const double signal = eps[i] * signal_of(pyrometer, true_k[i]) / pyrometer.emissivity;
    v.reading_k = blackbody_temperature(pyrometer.band_low_um, pyrometer.band_high_um, pyrometer.response.get(), signal,
                                        options.temperature_tolerance * 0.01);
    v.converged = std::isfinite(v.reading_k);
  }
  return run;
}

PyrometerRun true_temperatures(const Stack& stack, const std::vector<double>& readings_k, const Pyrometer& pyrometer,
                               const PyrometryOptions& options, const EngineOptions& engine) {
  check_pyrometer(pyrometer, "pyrometer");
  check_temperatures(readings_k, "reading");
  PyrometerRun run;
  // The signal of each reading: its blackbody signal times the setting.
  std::vector<double> target(readings_k.size());
  for (std::size_t i = 0; i < readings_k.size(); ++i)
    target[i] = std::log(pyrometer.emissivity * signal_of(pyrometer, readings_k[i]));
  std::vector<double> eps_at(readings_k.size(), NAN);
  std::vector<std::string> iteration_warnings;  // of the trial temperatures: not reported
  const auto states = solve_increasing(
      readings_k, options.temperature_tolerance,
      [&](const std::vector<std::size_t>& items, const std::vector<double>& t, std::vector<double>& h) {
        const auto eps = band_emittances(stack, t, pyrometer, options, engine, iteration_warnings);
        for (std::size_t j = 0; j < t.size(); ++j) {
          const double s = eps[j] * signal_of(pyrometer, t[j]);
          h[j] = s > 0.0 ? std::log(s) - target[items[j]] : (std::isnan(s) ? NAN : -7450.0);
          eps_at[items[j]] = eps[j];
        }
      });
  run.values.resize(readings_k.size());
  for (std::size_t i = 0; i < readings_k.size(); ++i) {
    PyrometerValue& v = run.values[i];
    v.reading_k = readings_k[i];
    v.true_k = states[i].converged ? states[i].t1 : NAN;
    v.band_emittance = eps_at[i];
    v.converged = states[i].converged;
  }
  report_at_solutions(stack, run, {&pyrometer}, options.beyond,
                      [&](const std::vector<double>& t, std::vector<std::string>& warnings) {
                        band_emittances(stack, t, pyrometer, options, engine, warnings);
                      });
  return run;
}

PyrometerRun ratio_readings(const Stack& stack, const std::vector<double>& true_k, const Pyrometer& first,
                            const Pyrometer& second, double setting, const PyrometryOptions& options,
                            const EngineOptions& engine) {
  check_ratio(first, second, setting);
  check_temperatures(true_k, "temperature");
  PyrometerRun run;
  const auto eps1 = band_emittances(stack, true_k, first, options, engine, run.warnings);
  const auto eps2 = band_emittances(stack, true_k, second, options, engine, run.warnings);
  run.values.resize(true_k.size());
  for (std::size_t i = 0; i < true_k.size(); ++i) {
    PyrometerValue& v = run.values[i];
    v.true_k = true_k[i];
    v.band_emittance = eps1[i];
    v.second_emittance = eps2[i];
    const double ratio = eps1[i] * signal_of(first, true_k[i]) / (eps2[i] * signal_of(second, true_k[i]));
    v.reading_k = ratio_temperature(first, second, setting, ratio, options.temperature_tolerance * 0.01);
    v.converged = std::isfinite(v.reading_k);
  }
  return run;
}

PyrometerRun ratio_true_temperatures(const Stack& stack, const std::vector<double>& readings_k, const Pyrometer& first,
                                     const Pyrometer& second, double setting, const PyrometryOptions& options,
                                     const EngineOptions& engine) {
  check_ratio(first, second, setting);
  check_temperatures(readings_k, "reading");
  PyrometerRun run;
  std::vector<double> target(readings_k.size());
  for (std::size_t i = 0; i < readings_k.size(); ++i)
    target[i] = std::log(setting * signal_of(first, readings_k[i]) / signal_of(second, readings_k[i]));
  std::vector<double> eps1_at(readings_k.size(), NAN), eps2_at(readings_k.size(), NAN);
  std::vector<std::string> iteration_warnings;  // of the trial temperatures: not reported
  const auto states = solve_increasing(
      readings_k, options.temperature_tolerance,
      [&](const std::vector<std::size_t>& items, const std::vector<double>& t, std::vector<double>& h) {
        const auto eps1 = band_emittances(stack, t, first, options, engine, iteration_warnings);
        const auto eps2 = band_emittances(stack, t, second, options, engine, iteration_warnings);
        for (std::size_t j = 0; j < t.size(); ++j) {
          const double r = eps1[j] * signal_of(first, t[j]) / (eps2[j] * signal_of(second, t[j]));
          h[j] = r > 0.0 && std::isfinite(r) ? std::log(r) - target[items[j]] : NAN;
          eps1_at[items[j]] = eps1[j];
          eps2_at[items[j]] = eps2[j];
        }
      });
  run.values.resize(readings_k.size());
  for (std::size_t i = 0; i < readings_k.size(); ++i) {
    PyrometerValue& v = run.values[i];
    v.reading_k = readings_k[i];
    v.true_k = states[i].converged ? states[i].t1 : NAN;
    v.band_emittance = eps1_at[i];
    v.second_emittance = eps2_at[i];
    v.converged = states[i].converged;
  }
  report_at_solutions(stack, run, {&first, &second}, options.beyond,
                      [&](const std::vector<double>& t, std::vector<std::string>& warnings) {
                        band_emittances(stack, t, first, options, engine, warnings);
                        band_emittances(stack, t, second, options, engine, warnings);
                      });
  return run;
}

}  // namespace kelvara::frontend
