// Planck-weighted total and band emittance of a stack, by adaptive quadrature
// in wavelength over the points of each refinement level at once (see
// emittance.h).
#include "kelvara/frontend/radiometry/emittance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/parallel.h"
#include "kelvara/frontend/checks/advice.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/planck.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"
#include "radiometry/bands.h"
#include "radiometry/quadrature.h"
#include "stack/stack_calls.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::format_temperature;
using detail::outside_coverage;
using detail::weighted_radiance;

const char* beyond_name(Beyond beyond) { return beyond == Beyond::grey ? "grey" : "exclude"; }

// ---- The emittance integral --------------------------------------------------------

namespace {

using detail::AdaptiveIntegral;

// The weight, as a fraction of the tolerance, below which a panel of the
// first partition is coarse (one value; see detail::mark_negligible).
constexpr double kNegligibleWeight = 1e-6;

// One temperature's integral.
struct Job {
  double temperature;  // of the stack
  double source;       // of the Planck weight
  std::size_t arrays;  // the evaluator's slot of the temperature
};

// A spectral value wanted: which arrays (temperature), which wavelength, where
// to put it.
struct Request {
  std::size_t arrays;
  double wavelength;
};

std::uint64_t bits_of(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Spectral emittance values at (temperature slot, wavelength) requests,
// evaluated on the engine's threads. A temperature-independent source shares
// its values between temperatures.
class SpectralEvaluator {
 public:
  explicit SpectralEvaluator(bool shared) : shared_(shared) {}
  virtual ~SpectralEvaluator() = default;

  // The slot of a temperature (its arrays, solved once).
  virtual std::size_t slot_for(double temperature) = 0;

  // Evaluates every request; values in request order.
  void evaluate(const std::vector<Request>& requests, std::vector<double>& values, const EngineOptions& options) {
    values.assign(requests.size(), NAN);
    // Requests already known and duplicates are computed once.
    std::vector<std::size_t> todo_index;  // first request of each new key
    std::vector<std::size_t> slot(requests.size());
    std::map<std::pair<std::uint64_t, std::size_t>, std::size_t> batch;  // (wavelength bits, slot) -> value
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const std::size_t arrays = shared_ ? 0 : requests[i].arrays;
      const std::pair<std::uint64_t, std::size_t> key{bits_of(requests[i].wavelength), arrays};
      if (shared_) {
        auto cached = cache_.find(bits_of(requests[i].wavelength));
        if (cached != cache_.end()) {
          values[i] = cached->second;
          slot[i] = SIZE_MAX;
          continue;
        }
      }
      auto [it, inserted] = batch.emplace(key, todo_index.size());
      if (inserted) todo_index.push_back(i);
      slot[i] = it->second;
    }
    std::vector<double> computed(todo_index.size());
    // Threads only for batches worth waking them for: each thread gets at
    // least kGrain single-angle stack evaluations (about a millisecond; on a
    // busy machine a woken thread may lose its processor holding items, and
    // the step waits for it).
    constexpr double kGrain = 200.0;
    const double work = static_cast<double>(todo_index.size()) * cost();
    const unsigned useful = static_cast<unsigned>(std::clamp(work / kGrain, 1.0, 4096.0));
    const unsigned threads = std::min(thread_count(options, todo_index.size()), useful);
    const bool finished = detail::run_pooled(
        todo_index.size(), threads,
        [&](std::size_t j) {
          const Request& r = requests[todo_index[j]];
          computed[j] = value(r.arrays, r.wavelength);
        },
        [&](std::size_t) { return !options.progress || options.progress(0, 0); });
    if (!finished) throw Cancelled();
    for (std::size_t j = 0; j < todo_index.size(); ++j)
      if (std::isnan(computed[j])) refuse_nan(requests[todo_index[j]].arrays, requests[todo_index[j]].wavelength);
    evaluations_ += todo_index.size();
    for (std::size_t i = 0; i < requests.size(); ++i)
      if (slot[i] != SIZE_MAX) values[i] = computed[slot[i]];
    if (shared_)
      for (std::size_t j = 0; j < todo_index.size(); ++j)
        cache_[bits_of(requests[todo_index[j]].wavelength)] = computed[j];
  }

  std::size_t evaluations() const { return evaluations_; }

  // Drops the values kept for sharing between temperatures (they are
  // computed again if asked for, with the same bits).
  void forget() { std::unordered_map<std::uint64_t, double>().swap(cache_); }

 protected:
  virtual double value(std::size_t slot, double wavelength) const = 0;
  // Cost of one value in single-angle stack evaluations.
  virtual double cost() const { return 1.0; }
  // Called for a value that came out NaN (the first in request order): throws
  // when a cause can be named, else the NaN stands.
  virtual void refuse_nan(std::size_t /*slot*/, double /*wavelength*/) const {}

 private:
  bool shared_;
  std::unordered_map<std::uint64_t, double> cache_;  // wavelength bits -> value (shared sources)
  std::size_t evaluations_ = 0;
};

// A stack: one C API call per value, on the arrays of the slot's temperature.
class StackEvaluator final : public SpectralEvaluator {
 public:
  StackEvaluator(const Stack& stack, const EmittanceSettings& settings, const Treatment& treatment)
      : SpectralEvaluator(temperature_independent(stack)), stack_(stack), spec_(settings), treatment_(treatment) {
    data_layers_ = detail::data_layers(stack);
  }

  double cost() const override { return spec_.hemispherical ? 180.0 : 1.0; }

  std::size_t slot_for(double temperature) override {
    for (std::size_t i = 0; i < temperatures_.size(); ++i)
      if (temperatures_[i] == temperature) return i;
    temperatures_.push_back(temperature);
    arrays_.push_back(to_arrays(stack_, temperature));
    return arrays_.size() - 1;
  }

 protected:
  // The directional absorptance (1 - R - T) or the hemispherical absorptance.
  double value(std::size_t slot, double wavelength) const override {
    const double temperature = temperatures_[slot];
    if (data_layers_.empty()) return value(arrays_[slot], wavelength, temperature);
    // Data layers: constant rows holding the data's n and k at this
    // wavelength and temperature (see stack_calls.h).
    LayerArrays arrays = arrays_[slot];
    for (const auto& [layer, data] : data_layers_)
      detail::set_data_index(arrays, layer, data->nk(wavelength, temperature));
    return value(arrays, wavelength, temperature);
  }

  // A data material whose optical constants are not finite numbers inside
  // the band (a formula with n² < 0 or a pole inside its range) gives no
  // emittance: refused, naming the layer and the wavelength, as a point
  // computation refuses it.
  void refuse_nan(std::size_t slot, double wavelength) const override {
    const double temperature = temperatures_[slot];
    for (const auto& [layer, data] : data_layers_) {
      const Nk nk = data->nk(wavelength, temperature);
      if (std::isfinite(nk.n) && std::isfinite(nk.k)) continue;
      throw InputError(stack_.source, static_cast<int>(layer), "material",
                       "gives n = " + format_number(nk.n) + ", k = " + format_number(nk.k) + " at " +
                           format_number(wavelength) + " µm" +
                           (data->is_series() ? ", " + format_number(temperature) + " K" : "") +
                           ", inside the band of the emittance: its optical constants are not finite numbers there "
                           "(a formula with n² < 0 or a pole inside its range); no emittance can be computed",
                       stack_.layers[layer].data_name);
    }
  }

  double value(const LayerArrays& a, double wavelength, double temperature) const {
    const Point point{wavelength, spec_.angle_deg, temperature};
    if (spec_.hemispherical) return detail::stack_hemispherical_absorptance(a, point, treatment_, spec_.polarization);
    return detail::stack_rta(a, point, treatment_, spec_.polarization).A;
  }

 private:
  const Stack& stack_;
  const EmittanceSettings& spec_;
  Treatment treatment_;
  std::vector<double> temperatures_;
  std::vector<LayerArrays> arrays_;
  std::vector<std::pair<std::size_t, const OpticalData*>> data_layers_;  // (layer, data)
};

// A spectral emittance given as a function.
class FunctionEvaluator final : public SpectralEvaluator {
 public:
  FunctionEvaluator(const SpectralFunction& function, bool shared) : SpectralEvaluator(shared), function_(function) {}

  std::size_t slot_for(double temperature) override {
    temperatures_.push_back(temperature);
    return temperatures_.size() - 1;
  }

 protected:
  double value(std::size_t slot, double wavelength) const override {
    return function_(wavelength, temperatures_[slot]);
  }

 private:
  const SpectralFunction& function_;
  std::vector<double> temperatures_;
};

// The wavelengths where the Planck weight of a source at T is negligible: below
// x = c2/(lambda T) = 80 the power is < 1e-29 of the total; above x = 1e-5 it
// is < 2e-17 of the total (the Rayleigh-Jeans tail, (15/pi^4) x^3/3).
double planck_short_limit(double temperature) { return planck::second_radiation_constant() / (80.0 * temperature); }
double planck_long_limit(double temperature) { return planck::second_radiation_constant() / (1e-5 * temperature); }

void check_spec(const EmittanceSettings& settings, const std::vector<double>& temperatures) {
  if (!(settings.band_low_um >= 0.0) || !(settings.band_high_um >= settings.band_low_um) ||
      std::isnan(settings.band_high_um))
    throw InputError("band", "needs 0 <= low <= high µm (got " + format_number(settings.band_low_um) + " to " +
                                 format_number(settings.band_high_um) + ")");
  if (settings.band_low_um == settings.band_high_um &&
      !(settings.band_low_um > 0.0 && std::isfinite(settings.band_low_um)))
    throw InputError("band", "a single wavelength must be a positive number of µm");
  if (settings.band_low_um == settings.band_high_um && settings.response)
    throw InputError("band", "a single wavelength takes no response");
  if (!settings.hemispherical && !(settings.angle_deg >= 0.0 && settings.angle_deg < 90.0))
    throw InputError("angle",
                     "must lie in [0, 90) degrees from the normal (got " + format_number(settings.angle_deg) + ")");
  if (!(settings.tolerance > 0.0) || !std::isfinite(settings.tolerance))
    throw InputError("tolerance", "must be a positive number (got " + format_number(settings.tolerance) + ")");
  if (settings.tolerance < kMinTolerance)
    throw InputError("tolerance", "must be at least " + format_number(kMinTolerance) + " (got " +
                                      format_number(settings.tolerance) +
                                      "): the quadrature's rounding floor is about 1e-13 in emittance");
  if (!(settings.source_temperature_k >= 0.0) || !std::isfinite(settings.source_temperature_k))
    throw InputError("source temperature",
                     "must be a positive number of kelvin (got " + format_number(settings.source_temperature_k) + ")");
  for (std::size_t i = 0; i < temperatures.size(); ++i)
    if (!(std::isfinite(temperatures[i]) && temperatures[i] > 0.0))
      throw InputError("temperature " + std::to_string(i),
                       "must be a positive number of kelvin (got " + format_number(temperatures[i]) + ")");
}

std::string percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * fraction);
  return text;
}

std::string kelvin(double t) { return format_temperature(t) + " K"; }

}  // namespace

namespace detail {

// A band that misses the wavelengths the stack's optical constants cover.
std::string outside_coverage(double low, double high, const SpectralCoverage& coverage, Beyond beyond) {
  return "the band " + format_number(low) + "-" + format_number(high) +
         " µm lies outside the wavelengths the stack's optical constants cover (" +
         format_number(coverage.shortest_um) + "-" + format_number(coverage.longest_um) + " µm)" +
         (beyond == Beyond::grey ? ": the emittance is held at its value at the nearest covered end (grey)"
                                 : ": it has no emittance there (choose beyond grey to hold the emittance at the "
                                   "nearest covered end)");
}

}  // namespace detail

namespace {

// The band, its covered part and the integration range of each temperature.
struct Plan {
  bool single = false;            // one wavelength
  bool overlap = false;           // the band meets the covered range
  std::vector<double> low, high;  // integration range per temperature
  double longest = 0.0;           // longest wavelength evaluated
};

Plan plan_run(const SpectralCoverage& coverage, const std::vector<double>& temperatures,
              const EmittanceSettings& settings, EmittanceRun& run) {
  check_spec(settings, temperatures);
  const Response* response = settings.response.get();
  Plan plan;
  // The band, narrowed to the response's support.
  run.band_low_um = settings.band_low_um;
  run.band_high_um = settings.band_high_um;
  if (response) {
    run.band_low_um = std::max(run.band_low_um, response->wavelength_um.front());
    run.band_high_um = std::min(run.band_high_um, response->wavelength_um.back());
    if (!(run.band_high_um > run.band_low_um))
      throw InputError(response->source, "the response table (" + format_number(response->wavelength_um.front()) + "-" +
                                             format_number(response->wavelength_um.back()) +
                                             " µm) does not overlap the band");
  }
  plan.single = settings.band_low_um == settings.band_high_um;
  run.covered_low_um = std::max(run.band_low_um, coverage.shortest_um);
  run.covered_high_um = std::min(run.band_high_um, coverage.longest_um);
  plan.overlap = plan.single ? (run.band_low_um >= coverage.shortest_um && run.band_low_um <= coverage.longest_um)
                             : run.covered_high_um > run.covered_low_um;
  // The integration range of each temperature: the covered band, cut where the
  // Planck weight vanishes (matters for unbounded ranges only).
  plan.low.resize(temperatures.size());
  plan.high.resize(temperatures.size());
  plan.longest = plan.single ? run.band_low_um : 0.0;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const double source = settings.source_temperature_k > 0.0 ? settings.source_temperature_k : temperatures[i];
    plan.low[i] = std::max(run.covered_low_um, planck_short_limit(source));
    plan.high[i] = std::min(run.covered_high_um, planck_long_limit(source));
    if (!plan.single && plan.overlap) plan.longest = std::max(plan.longest, plan.high[i]);
    if (!plan.single && !plan.overlap)
      plan.longest = std::max(plan.longest, std::min(run.band_high_um, coverage.longest_um));
  }
  if (!(plan.longest > 0.0) || !std::isfinite(plan.longest))
    plan.longest = std::isfinite(coverage.longest_um) ? coverage.longest_um : 1.0;
  return plan;
}

// Progress of a run: per temperature, in thousandths, never decreasing.
class Progress {
 public:
  Progress(const EngineOptions& options, std::size_t temperatures)
      : options_(options), total_(std::max<std::size_t>(1, 1000 * temperatures)) {}

  void report(std::size_t value) {
    reported_ = std::max(reported_, std::min(value, total_));
    if (options_.progress && !options_.progress(reported_, total_)) throw Cancelled();
  }
  void finish() { report(total_); }

  // Options for the evaluations of a level: the progress reached so far.
  EngineOptions batch_options() const {
    EngineOptions batch;
    batch.threads = options_.threads;
    if (options_.progress)
      batch.progress = [this](std::size_t, std::size_t) { return options_.progress(reported_, total_); };
    return batch;
  }

 private:
  const EngineOptions& options_;
  std::size_t total_;
  std::size_t reported_ = 0;
};

// Spectral values at the covered ends (grey beyond), or at the one wavelength:
// two per job (NaN where an end is covered) or one.
std::vector<double> end_values(SpectralEvaluator& evaluator, const std::vector<Job>& jobs,
                               const SpectralCoverage& coverage, const Plan& plan, const EmittanceSettings& settings,
                               const EmittanceRun& run, bool need_ends, const EngineOptions& batch_options) {
  std::vector<Request> requests;
  for (const Job& job : jobs) {
    if (plan.single) {
      const double at = std::clamp(run.band_low_um, coverage.shortest_um, coverage.longest_um);
      if (plan.overlap || settings.beyond == Beyond::grey) requests.push_back(Request{job.arrays, at});
    } else if (need_ends) {
      requests.push_back(Request{job.arrays, run.band_low_um < coverage.shortest_um ? coverage.shortest_um : NAN});
      requests.push_back(Request{job.arrays, run.band_high_um > coverage.longest_um ? coverage.longest_um : NAN});
    }
  }
  // Drop the NaN placeholders but keep positions.
  std::vector<Request> wanted;
  std::vector<std::size_t> slot;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (!std::isnan(requests[i].wavelength)) {
      slot.push_back(i);
      wanted.push_back(requests[i]);
    }
  std::vector<double> values;
  evaluator.evaluate(wanted, values, batch_options);
  std::vector<double> ends(requests.size(), NAN);
  for (std::size_t i = 0; i < slot.size(); ++i) ends[slot[i]] = values[i];
  return ends;
}

// A band of one wavelength: the spectral emittance there, no integral.
void single_wavelength(const std::vector<Job>& jobs, const std::vector<double>& ends, const SpectralCoverage& coverage,
                       const Plan& plan, const EmittanceSettings& settings, EmittanceRun& run) {
  const bool overlap = plan.overlap;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EmittanceValue& v = run.values[i];
    v.temperature_k = jobs[i].temperature;
    v.band_radiance = planck::spectral_radiance(run.band_low_um, jobs[i].source);
    v.covered_fraction = overlap ? 1.0 : 0.0;
    const double value = ends.empty() ? NAN : ends[i];
    v.covered_emittance = overlap ? value : NAN;
    v.emittance = overlap || settings.beyond == Beyond::grey ? value : NAN;
    v.error_estimate = 0.0;
    v.evaluations = overlap || settings.beyond == Beyond::grey ? 1 : 0;
    if (!overlap && settings.beyond == Beyond::grey) {
      (run.band_low_um < coverage.shortest_um ? v.short_end : v.long_end) = value;
    }
  }
  if (!overlap)
    run.warnings.push_back("the wavelength " + format_number(run.band_low_um) +
                           " µm lies outside the range the "
                           "stack's optical constants cover (" +
                           format_number(coverage.shortest_um) + "-" + format_number(coverage.longest_um) + " µm); " +
                           (settings.beyond == Beyond::grey ? "the emittance at the nearest covered end is used"
                                                            : "no value (choose grey to use the nearest covered end)"));
}

// The first panels of every job: edges at the switch points of the optical
// constants (those that move with the temperature of the layers, silicon's
// band-gap absorption thresholds, among them) and at the response's kinks
// (all its nodes when they are few, else its ends).
std::vector<AdaptiveIntegral> first_panels(const std::vector<Job>& jobs, const SpectralCoverage& coverage,
                                           const Plan& plan, const Response* response, double tolerance) {
  std::vector<AdaptiveIntegral> integrals(jobs.size());
  std::vector<double> breaks = coverage.breakpoints_um;
  if (response) {
    if (response->wavelength_um.size() <= 64) {
      breaks.insert(breaks.end(), response->wavelength_um.begin(), response->wavelength_um.end());
    } else {
      breaks.push_back(response->wavelength_um.front());
      breaks.push_back(response->wavelength_um.back());
    }
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!plan.overlap || !(plan.high[i] > plan.low[i])) {
      integrals[i].done = true;
      continue;
    }
    std::vector<double> job_breaks = breaks;
    if (!coverage.temperature_dependent_codes.empty()) {
      const std::vector<double> moving = switch_points_at(coverage, jobs[i].temperature);
      job_breaks.insert(job_breaks.end(), moving.begin(), moving.end());
    }
    detail::set_panels(integrals[i], detail::initial_edges(plan.low[i], plan.high[i], job_breaks), coverage.nodes_um);
    // Panels whose Planck weight is below a millionth of the tolerance (the
    // far wings, and the switch points of the optical constants that lie
    // there) take one value each: their share of the emittance is bounded by
    // their weight.
    const double source = jobs[i].source;
    detail::mark_negligible(
        integrals[i],
        [&](double x) { return planck::spectral_radiance(x, source) * (response ? response->at(x) : 1.0); },
        kNegligibleWeight * tolerance);
  }
  return integrals;
}

// Refinement: every pending panel of every job of a group is evaluated
// together (one batch for the engine's threads). The temperatures go a group
// at a time, their panels released after: the memory of a call is that of one
// group, whatever the number of temperatures (the groups are large enough to
// keep the threads busy, and a job's result does not depend on the others).
void refine_all(SpectralEvaluator& evaluator, const std::vector<Job>& jobs, std::vector<AdaptiveIntegral>& integrals,
                const SpectralCoverage& coverage, const EmittanceSettings& settings, Progress& progress) {
  constexpr std::size_t kGroup = 32;  // temperatures integrated at once
  const Response* response = settings.response.get();
  const EngineOptions batch_options = progress.batch_options();
  const auto allowed = [&](const AdaptiveIntegral& integral) {
    return integral.weight > 0.0 ? settings.tolerance * integral.weight : HUGE_VAL;
  };
  for (std::size_t group = 0; group < jobs.size(); group += kGroup) {
    const std::size_t group_end = std::min(jobs.size(), group + kGroup);
    if (group > 0) evaluator.forget();
    const auto integrand = [&](const std::vector<std::size_t>& owner, const std::vector<double>& x,
                               std::vector<double>& f, std::vector<double>& w) {
      std::vector<Request> requests(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) requests[i] = Request{jobs[owner[i]].arrays, x[i]};
      std::vector<double> values;
      evaluator.evaluate(requests, values, batch_options);
      for (std::size_t i = 0; i < x.size(); ++i) {
        w[i] = planck::spectral_radiance(x[i], jobs[owner[i]].source) * (response ? response->at(x[i]) : 1.0);
        f[i] = values[i] * w[i];
      }
    };
    const auto level_done = [&] {
      std::size_t units = 1000 * group;  // the groups before are done
      for (std::size_t j = group; j < group_end; ++j) {
        const double ratio = std::log(integrals[j].error / allowed(integrals[j]));
        units +=
            integrals[j].done ? 1000 : static_cast<std::size_t>(1000.0 * std::clamp(1.0 / (1.0 + ratio), 0.0, 0.95));
      }
      progress.report(units);
    };
    detail::integrate_adaptive(integrals, group, group_end, coverage.nodes_um, integrand, allowed, level_done);
    for (std::size_t j = group; j < group_end; ++j) std::vector<detail::Panel>().swap(integrals[j].panels);
  }
}

// The result of one job: the covered part, the fraction of the weighted power
// it holds and the choice for the rest.
void job_result(const Job& job, const AdaptiveIntegral& integral, const double* ends, const SpectralCoverage& coverage,
                const Plan& plan, const EmittanceSettings& settings, const EmittanceRun& run, EmittanceValue& v) {
  const Response* response = settings.response.get();
  const bool overlap = plan.overlap;
  v.temperature_k = job.temperature;
  v.evaluations = integral.evaluations + (ends ? 2 : 0);
  const double band = weighted_radiance(run.band_low_um, run.band_high_um, response, job.source);
  const double covered =
      overlap ? weighted_radiance(run.covered_low_um, run.covered_high_um, response, job.source) : 0.0;
  v.band_radiance = band;
  // No weighted power at all (a source of a few kelvin): the fraction is
  // that of the band's wavelengths.
  const bool whole_band = overlap && run.covered_low_um == run.band_low_um && run.covered_high_um == run.band_high_um;
  v.covered_fraction = band > 0.0 ? std::min(1.0, covered / band) : whole_band ? 1.0 : 0.0;
  v.covered_emittance = overlap && integral.weight > 0.0 ? integral.value / integral.weight : NAN;
  const double error = overlap && integral.weight > 0.0 ? integral.error / integral.weight : NAN;
  v.converged = integral.converged;
  if (ends) {
    v.short_end = ends[0];
    v.long_end = ends[1];
  }
  if (settings.beyond == Beyond::exclude || v.covered_fraction >= 1.0) {
    v.emittance = v.covered_emittance;
    v.error_estimate = error;
    return;
  }
  // Grey beyond each covered end.
  const double below =
      run.band_low_um < coverage.shortest_um
          ? weighted_radiance(run.band_low_um, std::min(coverage.shortest_um, run.band_high_um), response, job.source)
          : 0.0;
  const double above =
      run.band_high_um > coverage.longest_um
          ? weighted_radiance(std::max(coverage.longest_um, run.band_low_um), run.band_high_um, response, job.source)
          : 0.0;
  double sum = (overlap ? v.covered_emittance * covered : 0.0);
  if (below > 0.0) sum += v.short_end * below;
  if (above > 0.0) sum += v.long_end * above;
  v.emittance = band > 0.0 ? sum / band : NAN;
  v.error_estimate = overlap ? error * v.covered_fraction : 0.0;
}

// Warnings on the power outside the covered wavelengths and on temperatures
// whose quadrature did not converge.
void coverage_warnings(const SpectralCoverage& coverage, const Plan& plan, const EmittanceSettings& settings,
                       EmittanceRun& run) {
  double lowest_fraction = 1.0;
  double lowest_fraction_at = 0.0;
  std::size_t unconverged = 0;
  for (const EmittanceValue& v : run.values) {
    if (!v.converged) ++unconverged;
    if (v.covered_fraction < lowest_fraction) {
      lowest_fraction = v.covered_fraction;
      lowest_fraction_at = v.temperature_k;
    }
  }
  if (lowest_fraction < 0.99 && !run.values.empty() && plan.overlap) {
    std::string text = "only " + percent(lowest_fraction) + " of the blackbody power";
    if (settings.source_temperature_k > 0.0)
      text += " of the " + kelvin(settings.source_temperature_k) + " source";
    else
      text += " at " + kelvin(lowest_fraction_at);
    text += settings.response ? " (weighted with the response)" : "";
    text += std::isfinite(run.band_high_um) || run.band_low_um > 0.0
                ? " in the band " + format_number(run.band_low_um) + "-" + format_number(run.band_high_um) + " µm"
                : "";
    text += " lies in the wavelengths the stack's optical constants cover (" + format_number(coverage.shortest_um) +
            "-" + format_number(coverage.longest_um) + " µm); ";
    text += settings.beyond == Beyond::grey
                ? "beyond them the emittance is held at its value at the covered ends (grey)"
                : "the rest is excluded and the emittance renormalised over the covered band "
                  "(choose grey to hold the end values instead)";
    run.warnings.push_back(text);
  }
  if (!plan.overlap)
    run.warnings.push_back(outside_coverage(run.band_low_um, run.band_high_um, coverage, settings.beyond));
  if (unconverged > 0)
    run.warnings.push_back("the quadrature did not reach the tolerance " + format_number(settings.tolerance) + " at " +
                           std::to_string(unconverged) + " temperature(s); see the error estimates");
}

void integrate(SpectralEvaluator& evaluator, const SpectralCoverage& coverage, const Plan& plan,
               const std::vector<double>& temperatures, const EmittanceSettings& settings, const EngineOptions& options,
               EmittanceRun& run) {
  run.values.resize(temperatures.size());
  // Carrier solutions (doped layers) for every temperature, once each.
  std::vector<Job> jobs(temperatures.size());
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    jobs[i].temperature = temperatures[i];
    jobs[i].source = settings.source_temperature_k > 0.0 ? settings.source_temperature_k : temperatures[i];
    jobs[i].arrays = evaluator.slot_for(temperatures[i]);
  }
  Progress progress(options, temperatures.size());
  const bool need_ends = settings.beyond == Beyond::grey && !plan.single &&
                         (run.band_low_um < coverage.shortest_um || run.band_high_um > coverage.longest_um);
  const std::vector<double> ends =
      end_values(evaluator, jobs, coverage, plan, settings, run, need_ends, progress.batch_options());
  if (plan.single) {
    single_wavelength(jobs, ends, coverage, plan, settings, run);
  } else {
    std::vector<AdaptiveIntegral> integrals =
        first_panels(jobs, coverage, plan, settings.response.get(), settings.tolerance);
    refine_all(evaluator, jobs, integrals, coverage, settings, progress);
    for (std::size_t i = 0; i < jobs.size(); ++i)
      job_result(jobs[i], integrals[i], need_ends ? &ends[2 * i] : nullptr, coverage, plan, settings, run,
                 run.values[i]);
    coverage_warnings(coverage, plan, settings, run);
  }
  run.evaluations = evaluator.evaluations();
  progress.finish();
}

}  // namespace

EmittanceRun compute_emittance(const Stack& stack, const std::vector<double>& temperatures,
                               const EmittanceSettings& settings, const EngineOptions& options) {
  check_stack(stack);
  EmittanceRun run;
  const SpectralCoverage coverage = spectral_coverage(stack);
  const Plan plan = plan_run(coverage, temperatures, settings, run);
  run.treatment = with_angle_tolerance(resolve_treatment(stack, settings.treatment), settings.angle_tolerance);
  // Validity notes and advice of the models over the wavelengths used, at
  // every temperature. Beyond a user's band the range ends where the Planck
  // weight vanishes, which is no unit slip: such ends are not reported past
  // kLongestLikelyWavelengthUm.
  {
    const double low = plan.single ? run.band_low_um : (plan.overlap ? run.covered_low_um : coverage.shortest_um);
    double high = plan.single ? run.band_low_um : (plan.overlap ? plan.longest : coverage.longest_um);
    if (!std::isfinite(settings.band_high_um)) high = std::min(high, kLongestLikelyWavelengthUm);
    if (!std::isfinite(high)) high = low;
    std::vector<Point> ends;
    for (double t : temperatures) {
      ends.push_back(Point{low > 0.0 ? low : high, 0.0, t});
      ends.push_back(Point{high, 0.0, t});
    }
    run.warnings = validity_warnings(stack, ends.data(), ends.size());
    // Temperatures outside the range of a data series are an error, as for
    // every other computation (the wavelengths lie inside by construction).
    for (Point& p : ends) p.wavelength_um = std::clamp(p.wavelength_um, coverage.shortest_um, coverage.longest_um);
    check_material_ranges(stack.layers, stack.source, ends.data(), ends.size());
  }
  StackEvaluator evaluator(stack, settings, run.treatment);
  integrate(evaluator, coverage, plan, temperatures, settings, options, run);
  return run;
}

EmittanceRun compute_emittance(const SpectralFunction& emittance, const SpectralCoverage& coverage,
                               bool temperature_independent, const std::vector<double>& temperatures,
                               const EmittanceSettings& settings, const EngineOptions& options) {
  EmittanceRun run;
  const Plan plan = plan_run(coverage, temperatures, settings, run);
  FunctionEvaluator evaluator(emittance, temperature_independent);
  integrate(evaluator, coverage, plan, temperatures, settings, options, run);
  return run;
}
}  // namespace kelvara::frontend
