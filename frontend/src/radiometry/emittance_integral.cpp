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
#include <numeric>
#include <unordered_map>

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
using detail::kKronrodPoints;
using detail::outside_coverage;
using detail::weighted_radiance;

const char* beyond_name(Beyond beyond) { return beyond == Beyond::grey ? "grey" : "exclude"; }

// ---- The emittance integral --------------------------------------------------------

namespace {

// Partition of [a, b]: the switch points inside, then pieces no wider than a
// factor 1.5 in wavelength (the Planck weight and most optical constants vary
// on a logarithmic scale).
std::vector<double> initial_edges(double a, double b, const std::vector<double>& breaks) {
  std::vector<double> knots{a};
  for (double p : breaks)
    if (p > a && p < b) knots.push_back(p);
  knots.push_back(b);
  std::sort(knots.begin(), knots.end());
  knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
  std::vector<double> edges{a};
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
    const double lo = knots[i], hi = knots[i + 1];
    const int parts = std::max(1, static_cast<int>(std::ceil(std::log(hi / lo) / std::log(1.5) - 1e-9)));
    for (int k = 1; k < parts; ++k) edges.push_back(lo * std::pow(hi / lo, static_cast<double>(k) / parts));
    edges.push_back(hi);
  }
  return edges;
}

// Where to split [a, b] when it needs refining: at the kink of the optical
// constants (a table node, ascending in `nodes`) inside it nearest its middle,
// else at the middle. Once no kink lies inside, the pieces hold a smooth
// integrand and the rule converges fast; bisecting across a kink would only
// halve the kink's error at every level.
double split_point(double a, double b, const std::vector<double>& nodes) {
  const double middle = 0.5 * (a + b);
  const auto first = std::upper_bound(nodes.begin(), nodes.end(), a);
  const auto last = std::lower_bound(first, nodes.end(), b);  // nodes in (a, b): [first, last)
  if (first == last) return middle;
  const auto above = std::lower_bound(first, last, middle);
  if (above == first) return *first;
  if (above == last) return *(last - 1);
  return *above - middle < middle - *(above - 1) ? *above : *(above - 1);
}

struct Interval {
  double a, b;
  double numerator = 0.0, denominator = 0.0, error = 0.0;
  bool evaluated = false;
};

// One temperature's integral.
struct Job {
  double temperature;  // of the stack
  double source;       // of the Planck weight
  std::size_t arrays;  // index into the per-temperature arrays
  std::vector<Interval> intervals;
  double numerator = 0.0, denominator = 0.0, error = 0.0;
  bool done = false;
  bool converged = true;
  std::size_t evaluations = 0;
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

void integrate(SpectralEvaluator& evaluator, const SpectralCoverage& coverage, const Plan& plan,
               const std::vector<double>& temperatures, const EmittanceSettings& settings, const EngineOptions& options,
               EmittanceRun& run) {
  const Response* response = settings.response.get();
  const bool single = plan.single;
  const bool overlap = plan.overlap;
  const std::vector<double>& integrate_low = plan.low;
  const std::vector<double>& integrate_high = plan.high;
  run.values.resize(temperatures.size());
  std::vector<Job> jobs(temperatures.size());
  {
    // Carrier solutions (doped layers) for every temperature, once each.
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
      jobs[i].temperature = temperatures[i];
      jobs[i].source = settings.source_temperature_k > 0.0 ? settings.source_temperature_k : temperatures[i];
      jobs[i].arrays = evaluator.slot_for(temperatures[i]);
    }
  }

  // Progress: per temperature, in thousandths, never decreasing.
  std::size_t reported = 0;
  const std::size_t total = std::max<std::size_t>(1, 1000 * temperatures.size());
  auto report = [&](std::size_t value) {
    reported = std::max(reported, std::min(value, total));
    if (options.progress && !options.progress(reported, total)) throw Cancelled();
  };
  EngineOptions batch_options;
  batch_options.threads = options.threads;
  if (options.progress)
    batch_options.progress = [&](std::size_t, std::size_t) { return options.progress(reported, total); };

  // Spectral values at the covered ends (grey beyond), or at the one wavelength.
  const bool need_ends = settings.beyond == Beyond::grey && !single &&
                         (run.band_low_um < coverage.shortest_um || run.band_high_um > coverage.longest_um);
  std::vector<Request> requests;
  for (const Job& job : jobs) {
    if (single) {
      const double at = std::clamp(run.band_low_um, coverage.shortest_um, coverage.longest_um);
      if (overlap || settings.beyond == Beyond::grey) requests.push_back(Request{job.arrays, at});
    } else if (need_ends) {
      requests.push_back(Request{job.arrays, run.band_low_um < coverage.shortest_um ? coverage.shortest_um : NAN});
      requests.push_back(Request{job.arrays, run.band_high_um > coverage.longest_um ? coverage.longest_um : NAN});
    }
  }
  // Drop the NaN placeholders but keep positions.
  std::vector<Request> end_requests;
  std::vector<std::size_t> end_slot;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (!std::isnan(requests[i].wavelength)) {
      end_slot.push_back(i);
      end_requests.push_back(requests[i]);
    }
  std::vector<double> end_values;
  evaluator.evaluate(end_requests, end_values, batch_options);
  std::vector<double> ends(requests.size(), NAN);
  for (std::size_t i = 0; i < end_slot.size(); ++i) ends[end_slot[i]] = end_values[i];

  if (single) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EmittanceValue& v = run.values[i];
      v.temperature_k = temperatures[i];
      v.band_radiance = planck::spectral_radiance(run.band_low_um, jobs[i].source);
      v.covered_fraction = overlap ? 1.0 : 0.0;
      const double value = requests.empty() ? NAN : ends[i];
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
                             (settings.beyond == Beyond::grey
                                  ? "the emittance at the nearest covered end is used"
                                  : "no value (choose grey to use the nearest covered end)"));
    run.evaluations = evaluator.evaluations();
    report(total);
    return;
  }

  // Initial intervals of every job: the switch points of the optical
  // constants and the ends of the response.
  std::vector<double> breaks = coverage.breakpoints_um;
  if (response) {
    // The response's kinks: all its nodes when they are few, else its ends.
    if (response->wavelength_um.size() <= 64) {
      breaks.insert(breaks.end(), response->wavelength_um.begin(), response->wavelength_um.end());
    } else {
      breaks.push_back(response->wavelength_um.front());
      breaks.push_back(response->wavelength_um.back());
    }
  }
  if (overlap) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!(integrate_high[i] > integrate_low[i])) {
        jobs[i].done = true;
        continue;
      }
      // With the switch points that move with the temperature of the layers
      // (silicon's band-gap absorption thresholds).
      std::vector<double> job_breaks = breaks;
      if (!coverage.temperature_dependent_codes.empty()) {
        const std::vector<double> moving = switch_points_at(coverage, jobs[i].temperature);
        job_breaks.insert(job_breaks.end(), moving.begin(), moving.end());
      }
      const auto edges = initial_edges(integrate_low[i], integrate_high[i], job_breaks);
      for (std::size_t e = 0; e + 1 < edges.size(); ++e) jobs[i].intervals.push_back(Interval{edges[e], edges[e + 1]});
    }
  } else {
    for (Job& job : jobs) job.done = true;
  }

  // Refinement levels: evaluate every pending interval of every job of a
  // group together, then split, per job, the intervals of largest error until
  // the rest is within half the tolerance. The temperatures go a group at a
  // time, their intervals released after: the memory of a call is that of
  // one group, whatever the number of temperatures (the groups are large
  // enough to keep the threads busy, and a job's result does not depend on
  // the others).
  constexpr int kMaxLevels = 60;
  constexpr std::size_t kMaxIntervals = 20000;
  constexpr std::size_t kGroup = 32;  // temperatures integrated at once
  std::size_t converged_jobs = 0;
  for (std::size_t group = 0; group < jobs.size(); group += kGroup) {
    const std::size_t group_end = std::min(jobs.size(), group + kGroup);
    if (group > 0) evaluator.forget();
    for (int level = 0; level < kMaxLevels; ++level) {
      std::vector<Request> nodes;
      std::vector<std::pair<std::size_t, std::size_t>> owners;  // (job, interval) per 15 nodes
      for (std::size_t j = group; j < group_end; ++j) {
        if (jobs[j].done) continue;
        for (std::size_t k = 0; k < jobs[j].intervals.size(); ++k) {
          Interval& iv = jobs[j].intervals[k];
          if (iv.evaluated) continue;
          double x[kKronrodPoints];
          detail::kronrod_nodes(iv.a, iv.b, x);
          for (double xi : x) nodes.push_back(Request{jobs[j].arrays, xi});
          owners.emplace_back(j, k);
        }
      }
      if (owners.empty()) break;
      std::vector<double> values;
      evaluator.evaluate(nodes, values, batch_options);
      for (std::size_t o = 0; o < owners.size(); ++o) {
        Job& job = jobs[owners[o].first];
        Interval& iv = job.intervals[owners[o].second];
        double x[kKronrodPoints], f[kKronrodPoints], g[kKronrodPoints];
        detail::kronrod_nodes(iv.a, iv.b, x);
        for (int n = 0; n < kKronrodPoints; ++n) {
          const double weight = planck::spectral_radiance(x[n], job.source) * (response ? response->at(x[n]) : 1.0);
          g[n] = weight;
          f[n] = values[o * kKronrodPoints + static_cast<std::size_t>(n)] * weight;
        }
        const auto numerator = detail::kronrod_rule(iv.a, iv.b, f);
        const auto denominator = detail::kronrod_rule(iv.a, iv.b, g);
        iv.numerator = numerator.integral;
        iv.denominator = denominator.integral;
        iv.error = numerator.error;
        iv.evaluated = true;
        job.evaluations += kKronrodPoints;
      }
      // Sums, convergence and the next level's intervals.
      std::size_t progress_units = 1000 * group;  // the groups before are done
      for (std::size_t j = group; j < group_end; ++j) {
        Job& job = jobs[j];
        if (job.done) {
          progress_units += 1000;
          continue;
        }
        job.numerator = job.denominator = job.error = 0.0;
        for (const Interval& iv : job.intervals) {
          job.numerator += iv.numerator;
          job.denominator += iv.denominator;
          job.error += iv.error;
        }
        const double allowed = settings.tolerance * job.denominator;
        if (!(job.error > allowed) || !(job.denominator > 0.0)) {
          job.done = true;
          ++converged_jobs;
          progress_units += 1000;
          continue;
        }
        const double ratio = std::log(job.error / allowed);
        progress_units += static_cast<std::size_t>(1000.0 * std::clamp(1.0 / (1.0 + ratio), 0.0, 0.95));
        if (job.intervals.size() >= kMaxIntervals) {
          job.done = true;
          job.converged = false;
          continue;
        }
        std::vector<std::size_t> order(job.intervals.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](std::size_t p, std::size_t q) { return job.intervals[p].error > job.intervals[q].error; });
        double remaining = job.error;
        std::vector<Interval> next;
        std::vector<bool> split(job.intervals.size(), false);
        for (std::size_t idx : order) {
          if (remaining <= 0.5 * allowed) break;
          const Interval& iv = job.intervals[idx];
          const double at = split_point(iv.a, iv.b, coverage.nodes_um);
          if (!(at > iv.a && at < iv.b) || (iv.b - iv.a) < 1e-12 * iv.b) continue;  // resolution exhausted
          split[idx] = true;
          remaining -= iv.error;
        }
        bool any = false;
        for (std::size_t k = 0; k < job.intervals.size(); ++k) {
          const Interval& iv = job.intervals[k];
          if (!split[k]) {
            next.push_back(iv);
            continue;
          }
          any = true;
          const double at = split_point(iv.a, iv.b, coverage.nodes_um);
          next.push_back(Interval{iv.a, at});
          next.push_back(Interval{at, iv.b});
        }
        if (!any) {
          job.done = true;
          job.converged = false;
          continue;
        }
        job.intervals = std::move(next);
      }
      report(progress_units);
    }
    for (std::size_t j = group; j < group_end; ++j) {
      Job& job = jobs[j];
      if (!job.done) {
        job.converged = false;
        job.numerator = job.denominator = job.error = 0.0;
        for (const Interval& iv : job.intervals) {
          job.numerator += iv.numerator;
          job.denominator += iv.denominator;
          job.error += iv.error;
        }
      }
      std::vector<Interval>().swap(job.intervals);
    }
  }

  // Results: the covered part, the fraction of the weighted power it holds and
  // the choice for the rest.
  double lowest_fraction = 1.0;
  double lowest_fraction_at = 0.0;
  std::size_t unconverged = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    EmittanceValue& v = run.values[i];
    v.temperature_k = job.temperature;
    v.evaluations = job.evaluations + (need_ends ? 2 : 0);
    const double band = weighted_radiance(run.band_low_um, run.band_high_um, response, job.source);
    const double covered =
        overlap ? weighted_radiance(run.covered_low_um, run.covered_high_um, response, job.source) : 0.0;
    v.band_radiance = band;
    // No weighted power at all (a source of a few kelvin): the fraction is
    // that of the band's wavelengths.
    const bool whole_band = overlap && run.covered_low_um == run.band_low_um && run.covered_high_um == run.band_high_um;
    v.covered_fraction = band > 0.0 ? std::min(1.0, covered / band) : whole_band ? 1.0 : 0.0;
    v.covered_emittance = overlap && job.denominator > 0.0 ? job.numerator / job.denominator : NAN;
    const double error = overlap && job.denominator > 0.0 ? job.error / job.denominator : NAN;
    v.converged = job.converged;
    if (!job.converged) ++unconverged;
    if (need_ends) {
      v.short_end = ends[2 * i];
      v.long_end = ends[2 * i + 1];
    }
    if (settings.beyond == Beyond::exclude || v.covered_fraction >= 1.0) {
      v.emittance = v.covered_emittance;
      v.error_estimate = error;
    } else {
      // Grey beyond each covered end.
      const double below = run.band_low_um < coverage.shortest_um
                               ? weighted_radiance(run.band_low_um, std::min(coverage.shortest_um, run.band_high_um),
                                                   response, job.source)
                               : 0.0;
      const double above = run.band_high_um > coverage.longest_um
                               ? weighted_radiance(std::max(coverage.longest_um, run.band_low_um), run.band_high_um,
                                                   response, job.source)
                               : 0.0;
      double sum = (overlap ? v.covered_emittance * covered : 0.0);
      if (below > 0.0) sum += v.short_end * below;
      if (above > 0.0) sum += v.long_end * above;
      v.emittance = band > 0.0 ? sum / band : NAN;
      v.error_estimate = overlap ? error * v.covered_fraction : 0.0;
    }
    if (v.covered_fraction < lowest_fraction) {
      lowest_fraction = v.covered_fraction;
      lowest_fraction_at = job.temperature;
    }
  }
  run.evaluations = evaluator.evaluations();

  if (lowest_fraction < 0.99 && !jobs.empty() && overlap) {
    std::string text = "only " + percent(lowest_fraction) + " of the blackbody power";
    if (settings.source_temperature_k > 0.0)
      text += " of the " + kelvin(settings.source_temperature_k) + " source";
    else
      text += " at " + kelvin(lowest_fraction_at);
    text += response ? " (weighted with the response)" : "";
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
  if (!overlap) run.warnings.push_back(outside_coverage(run.band_low_um, run.band_high_um, coverage, settings.beyond));
  if (unconverged > 0)
    run.warnings.push_back("the quadrature did not reach the tolerance " + format_number(settings.tolerance) + " at " +
                           std::to_string(unconverged) + " temperature(s); see the error estimates");
  report(total);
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
