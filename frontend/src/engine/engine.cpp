// Evaluation of stacks and materials over lists of points. Every value is one
// C API call on the arrays of to_arrays; the engine only decides which call,
// spreads the points over threads and keeps them in order.
#include "kelvara/frontend/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/parallel.h"
#include "engine/point_list.h"
#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"
#include "kelvara/kelvara.h"
#include "stack/stack_calls.h"
#include "stack/stack_indices.h"
#include "text/numbers.h"

namespace kelvara::frontend {

static_assert(sizeof(Rta) == 3 * sizeof(double) && sizeof(Hemispherical) == 2 * sizeof(double) &&
                  sizeof(OpticalConstants) == 2 * sizeof(double) && sizeof(Carriers) == 2 * sizeof(double),
              "result records must be plain rows of doubles");

using detail::format_number;
using detail::parallel_for;
using detail::stack_hemispherical;

const char* polarization_name(Polarization polarization) {
  switch (polarization) {
    case Polarization::p:
      return "p";
    case Polarization::s:
      return "s";
    case Polarization::mean:
      return "mean";
  }
  return "mean";
}

namespace {

// True when every point of [begin, end) is in range: one pass without early
// exits or short-circuit branches, which the compiler vectorises (a million
// points in well under a millisecond). NaN fails every comparison.
bool points_in_range(const Point* points, std::size_t begin, std::size_t end, bool uses_angle) {
  bool bad = false;
  for (std::size_t i = begin; i < end; ++i) {
    const Point& p = points[i];
    const bool wavelength_ok = (p.wavelength_um > 0.0) & (p.wavelength_um < HUGE_VAL);
    const bool temperature_ok = (p.temperature_k > 0.0) & (p.temperature_k < HUGE_VAL);
    const bool angle_ok = (!uses_angle) | ((p.angle_deg >= 0.0) & (p.angle_deg < 90.0));
    bad |= !(wavelength_ok & temperature_ok & angle_ok);
  }
  return !bad;
}

}  // namespace

void check_points(const Point* points, std::size_t count, bool uses_angle) {
  // Blocks that pass are skipped; the first block that does not is searched
  // point by point for the first bad point and its message.
  constexpr std::size_t kBlock = 4096;
  std::size_t first = count;
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    if (!points_in_range(points, begin, std::min(count, begin + kBlock), uses_angle)) {
      first = begin;
      break;
    }
  }
  for (std::size_t i = first; i < count; ++i) {
    const Point& point = points[i];
    // Named only when needed: checking a million points builds no text.
    const auto where = [i] { return "point " + std::to_string(i); };
    if (!(std::isfinite(point.wavelength_um) && point.wavelength_um > 0.0))
      throw InputError(where(), -1, "wavelength",
                       "must be a positive number of micrometres (got " + format_number(point.wavelength_um) + ")");
    if (!(std::isfinite(point.temperature_k) && point.temperature_k > 0.0))
      throw InputError(where(), -1, "temperature",
                       "must be a positive number of kelvin (got " + format_number(point.temperature_k) + ")");
    if (uses_angle && !(std::isfinite(point.angle_deg) && point.angle_deg >= 0.0 && point.angle_deg < 90.0))
      throw InputError(where(), -1, "angle",
                       "must lie in [0, 90) degrees from the normal (got " + format_number(point.angle_deg) + ")");
  }
}

namespace {

// The free carriers of every doped layer at every distinct temperature of a
// run, solved once each (the carrier solver costs far more than a stack
// evaluation), then copied into a thread's arrays point by point.
class CarrierTable {
 public:
  CarrierTable(const std::vector<Layer>& layers, const Point* points, std::size_t count) {
    for (std::size_t i = 0; i < layers.size(); ++i)
      if (layers[i].material == Material::doped_silicon) doped_.push_back(i);
    if (doped_.empty()) return;
    // The distinct temperatures, found by hashing (a sweep holds few among
    // many points), then sorted. Checked temperatures are finite and
    // positive, so equal values have equal bits.
    std::unordered_set<std::uint64_t> seen;
    double previous = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      const double t = points[i].temperature_k;
      if (i > 0 && t == previous) continue;
      previous = t;
      std::uint64_t bits;
      std::memcpy(&bits, &t, sizeof bits);
      if (seen.insert(bits).second) temperatures_.push_back(t);
    }
    std::sort(temperatures_.begin(), temperatures_.end());
  }

  // Work items: one carrier solution each.
  std::size_t size() const { return doped_.size() * temperatures_.size(); }

  void solve(const std::vector<Layer>& layers, const EngineOptions& options, std::size_t total) {
    carriers_.assign(size(), FreeCarriers{0.0, 0.0});
    parallel_for(
        size(), options,
        [&](std::size_t job) {
          const std::size_t t = job / doped_.size();
          const std::size_t d = job % doped_.size();
          carriers_[job] = free_carriers(layers[doped_[d]].doping, temperatures_[t]);
        },
        0, total);
  }

  // Writes the free carriers at `temperature` into the rows of the doped layers.
  void fill(LayerArrays& arrays, double temperature) const {
    if (doped_.empty()) return;
    const auto t = static_cast<std::size_t>(std::lower_bound(temperatures_.begin(), temperatures_.end(), temperature) -
                                            temperatures_.begin());
    for (std::size_t d = 0; d < doped_.size(); ++d) {
      const FreeCarriers& c = carriers_[t * doped_.size() + d];
      arrays.free_electron_concentration[doped_[d] - 1] = c.electrons_cm3;
      arrays.free_hole_concentration[doped_[d] - 1] = c.holes_cm3;
    }
    arrays.temperature_k = temperature;
  }

 private:
  std::vector<std::size_t> doped_;      // indices of the doped-silicon layers
  std::vector<double> temperatures_;    // distinct temperatures, ascending (K)
  std::vector<FreeCarriers> carriers_;  // [temperature][doped layer]
};

// Arrays of the stack without free carriers: material codes, thicknesses,
// coefficient rows and dopant rows do not depend on the temperature.
LayerArrays base_arrays(const Stack& stack) {
  Stack undoped_carriers = stack;
  for (Layer& layer : undoped_carriers.layers) {
    // Given carriers stand in for the solver so that nothing is solved here;
    // CarrierTable supplies the real values point by point.
    layer.doping.free_electrons_cm3 = 0.0;
    layer.doping.free_holes_cm3 = 0.0;
  }
  return to_arrays(undoped_carriers, 0.0);
}

void check_stack_and_treatment(const Stack& stack, const Treatment& treatment) {
  check_stack(stack);
  const std::string tolerance_problem = angle_tolerance_problem(treatment.angle_tolerance);
  if (!tolerance_problem.empty()) throw InputError("angle_tolerance", tolerance_problem);
  if (treatment.solver == Solver::dll_substrate) {
    const std::string problem = incoherent_problem(stack);
    if (!problem.empty()) throw InputError(stack.source, "cannot use the dll-substrate treatment: " + problem);
  }
  for (int i : treatment.thick_indices())
    if (i <= 0 || i + 1 >= static_cast<int>(stack.layers.size()))
      throw InputError(stack.source, "layer " + std::to_string(i) +
                                         " cannot be incoherent: only the layers between the incidence and exit "
                                         "media are");
}

// Runs `evaluate(begin, end, arrays_of)` for ranges of the points on the
// engine's threads, where arrays_of(i) gives the arrays of point i: the free
// carriers of the point's temperature and the n and k rows of data layers
// resolved at the point's wavelength and temperature (once per run of
// consecutive points at one wavelength and temperature, as a sweep over
// angles gives them; for every angle the library sums and both
// polarizations). The reference stays valid until the next call of arrays_of
// on the same thread. A point allocates nothing.
template <class Evaluate>
void run_stack_ranges(const Stack& stack, const Point* points, std::size_t count, const EngineOptions& options,
                      std::size_t max_chunk, Evaluate evaluate) {
  if (options.extrapolate == Extrapolation::error) check_material_ranges(stack.layers, stack.source, points, count);
  CarrierTable carriers(stack.layers, points, count);
  const std::size_t total = carriers.size() + count;
  carriers.solve(stack.layers, options, total);
  const LayerArrays base = base_arrays(stack);
  const auto data_layers = detail::data_layers(stack);  // (layer, data)
  // Each thread keeps one copy of the arrays per run and rewrites only the
  // rows that change from point to point.
  static std::atomic<std::uint64_t> runs{0};
  const std::uint64_t run = ++runs;
  const auto arrays_of = [&](std::size_t i) -> const LayerArrays& {
    if (!base.doped && data_layers.empty()) return base;
    thread_local LayerArrays arrays;
    thread_local std::uint64_t arrays_run = 0;
    // The point whose data indices the arrays hold.
    thread_local double data_wavelength = NAN, data_temperature = NAN;
    const Point& p = points[i];
    if (arrays_run != run) {
      arrays = base;
      arrays_run = run;
      data_wavelength = data_temperature = NAN;
    }
    if (base.doped) carriers.fill(arrays, p.temperature_k);
    if (!data_layers.empty() && !(p.wavelength_um == data_wavelength && p.temperature_k == data_temperature)) {
      for (const auto& [layer, data] : data_layers)
        detail::set_data_index(arrays, layer, data->nk(p.wavelength_um, p.temperature_k));
      data_wavelength = p.wavelength_um;
      data_temperature = p.temperature_k;
    }
    return arrays;
  };
  detail::parallel_ranges(
      count, options, max_chunk, [&](std::size_t begin, std::size_t end) { evaluate(begin, end, arrays_of); },
      carriers.size(), total);
}

// Runs `evaluate(arrays, point, index)` for every point (see run_stack_ranges).
template <class Evaluate>
void run_stack(const Stack& stack, const Point* points, std::size_t count, const EngineOptions& options,
               Evaluate evaluate) {
  run_stack_ranges(stack, points, count, options, 64, [&](std::size_t begin, std::size_t end, const auto& arrays_of) {
    for (std::size_t i = begin; i < end; ++i) evaluate(arrays_of(i), points[i], i);
  });
}

// Where general_rta_batches puts its results: three plain arrays, written by
// the solver in place, or an array of records, copied from a batch's arrays.
struct RtaOutput {
  double* R = nullptr;
  double* T = nullptr;
  double* A = nullptr;
  Rta* records = nullptr;
};

// The general solver's inputs for points [begin, end): n and k of every layer
// of each point ([point][layer]) from the per-thread cache (materials once per
// wavelength and temperature), and the wavelengths (and angles, when `angle`
// is given). Returns the arrays of the last point: thicknesses and coherence
// do not change from point to point.
struct GeneralBatch {
  std::vector<double> n, k, wavelength, angle;

  template <class ArraysOf>
  const LayerArrays& gather(const Point* points, std::size_t begin, std::size_t end, std::size_t layers,
                            std::uint64_t run, const ArraysOf& arrays_of, bool with_angle) {
    thread_local detail::StackIndices cache;
    const std::size_t size = end - begin;
    n.resize(size * layers);
    k.resize(size * layers);
    wavelength.resize(size);
    angle.resize(with_angle ? size : 0);
    const LayerArrays* arrays = nullptr;
    for (std::size_t j = 0; j < size; ++j) {
      const Point& p = points[begin + j];
      arrays = &arrays_of(begin + j);
      cache.indices(*arrays, run, p, n.data() + j * layers, k.data() + j * layers);
      wavelength[j] = p.wavelength_um;
      if (with_angle) angle[j] = p.angle_deg;
    }
    return *arrays;
  }
};

// R, T, A of every point with the general solver, a batch of points per call.
void general_rta_batches(const Stack& stack, const Treatment& treatment, Polarization polarization, const Point* points,
                         std::size_t count, const EngineOptions& options, RtaOutput out) {
  const std::uint64_t run = detail::next_index_run();
  run_stack_ranges(
      stack, points, count, options, detail::kGeneralBatch,
      [&](std::size_t begin, std::size_t end, const auto& arrays_of) {
        thread_local GeneralBatch batch;
        thread_local std::vector<double> R, T, A;
        const std::size_t size = end - begin;
        const LayerArrays& arrays =
            batch.gather(points, begin, end, stack.layers.size(), run, arrays_of, /*with_angle=*/true);
        if (out.records == nullptr) {
          detail::general_rta(arrays, treatment, size, batch.n.data(), batch.k.data(), batch.wavelength.data(),
                              batch.angle.data(), polarization, out.R + begin, out.T + begin, out.A + begin);
          return;
        }
        R.resize(size);
        T.resize(size);
        A.resize(size);
        detail::general_rta(arrays, treatment, size, batch.n.data(), batch.k.data(), batch.wavelength.data(),
                            batch.angle.data(), polarization, R.data(), T.data(), A.data());
        for (std::size_t j = 0; j < size; ++j) out.records[begin + j] = Rta{R[j], T[j], A[j]};
      });
}

// Hemispherical values of every point with the general solver, a batch of
// points per call.
void general_hemi_batches(const Stack& stack, const Treatment& treatment, Polarization polarization,
                          const Point* points, std::size_t count, const EngineOptions& options, Hemispherical* out) {
  const std::uint64_t run = detail::next_index_run();
  run_stack_ranges(stack, points, count, options, detail::kGeneralHemiBatch,
                   [&](std::size_t begin, std::size_t end, const auto& arrays_of) {
                     thread_local GeneralBatch batch;
                     thread_local std::vector<double> absorptance, one_minus_r;
                     const std::size_t size = end - begin;
                     const LayerArrays& arrays =
                         batch.gather(points, begin, end, stack.layers.size(), run, arrays_of, /*with_angle=*/false);
                     absorptance.resize(size);
                     one_minus_r.resize(size);
                     detail::general_hemi(arrays, treatment, size, batch.n.data(), batch.k.data(),
                                          batch.wavelength.data(), polarization, absorptance.data(),
                                          one_minus_r.data());
                     for (std::size_t j = 0; j < size; ++j)
                       out[begin + j] = Hemispherical{absorptance[j], one_minus_r[j]};
                   });
}

}  // namespace

void evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization, const Point* points,
                  std::size_t count, Rta* out, const EngineOptions& options) {
  check_stack_and_treatment(stack, treatment);
  check_points(points, count, /*uses_angle=*/true);
  if (treatment.solver == Solver::general) {
    RtaOutput records;
    records.records = out;
    general_rta_batches(stack, treatment, polarization, points, count, options, records);
    return;
  }
  // The material models run once per (wavelength, temperature) of a thread's
  // consecutive points, not once per angle.
  const std::uint64_t run = detail::next_index_run();
  run_stack(stack, points, count, options, [&](const LayerArrays& a, const Point& p, std::size_t i) {
    thread_local detail::StackIndices indices;
    out[i] = indices.rta(a, run, p, treatment, polarization);
  });
}

void evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization, const Point* points,
                  std::size_t count, double* R, double* T, double* A, const EngineOptions& options) {
  check_stack_and_treatment(stack, treatment);
  check_points(points, count, /*uses_angle=*/true);
  if (treatment.solver == Solver::general) {
    general_rta_batches(stack, treatment, polarization, points, count, options, RtaOutput{R, T, A, nullptr});
    return;
  }
  const std::uint64_t run = detail::next_index_run();
  run_stack(stack, points, count, options, [&](const LayerArrays& a, const Point& p, std::size_t i) {
    thread_local detail::StackIndices indices;
    const Rta r = indices.rta(a, run, p, treatment, polarization);
    R[i] = r.R;
    T[i] = r.T;
    A[i] = r.A;
  });
}

std::vector<Rta> evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization,
                              const std::vector<Point>& points, const EngineOptions& options) {
  std::vector<Rta> out(points.size());
  evaluate_rta(stack, treatment, polarization, points.data(), points.size(), out.data(), options);
  return out;
}

void evaluate_hemispherical(const Stack& stack, const Treatment& treatment, Polarization polarization,
                            const Point* points, std::size_t count, Hemispherical* out, const EngineOptions& options) {
  check_stack_and_treatment(stack, treatment);
  check_points(points, count, /*uses_angle=*/false);
  if (treatment.solver == Solver::general) {
    general_hemi_batches(stack, treatment, polarization, points, count, options, out);
    return;
  }
  run_stack(stack, points, count, options, [&](const LayerArrays& a, const Point& p, std::size_t i) {
    out[i] = stack_hemispherical(a, p, treatment, polarization);
  });
}

std::vector<Hemispherical> evaluate_hemispherical(const Stack& stack, const Treatment& treatment,
                                                  Polarization polarization, const std::vector<Point>& points,
                                                  const EngineOptions& options) {
  std::vector<Hemispherical> out(points.size());
  evaluate_hemispherical(stack, treatment, polarization, points.data(), points.size(), out.data(), options);
  return out;
}

namespace {

template <class Points>
void check_ranges(const std::vector<Layer>& layers, const std::string& source, const Points& points) {
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    if (layer.material != Material::data || !layer.data) continue;
    const Interval span = layer.data->range();
    const auto temperatures = layer.data->temperature_range();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point point = points[i];
      const double w = point.wavelength_um;
      const double t = point.temperature_k;
      if (w >= span.low && w <= span.high && (!temperatures || (t >= temperatures->low && t <= temperatures->high)))
        continue;
      throw InputError(source, static_cast<int>(l), "material",
                       layer.data->range_problem(w, t) + " (point " + std::to_string(i) +
                           "); choose extrapolation \"hold\" to use the end values there",
                       layer.data_name);
    }
  }
}

}  // namespace

void check_material_ranges(const std::vector<Layer>& layers, const std::string& source, const Point* points,
                           std::size_t count) {
  check_ranges(layers, source, detail::PointArray{points, count});
}

void check_material_ranges(const std::vector<Layer>& layers, const std::string& source, const Grid& grid) {
  check_ranges(layers, source, grid);
}

void evaluate_nk(const Layer& material, const Point* points, std::size_t count, OpticalConstants* out,
                 const EngineOptions& options) {
  // A material is checked as the film of a vacuum | material | vacuum stack.
  Stack probe;
  probe.source = "material";
  probe.layers = {Layer{}, material, Layer{}};
  probe.layers[1].thickness_um = 0.0;
  check_stack(probe);
  check_points(points, count, /*uses_angle=*/false);
  if (options.extrapolate == Extrapolation::error) check_material_ranges({material}, "material", points, count);

  CarrierTable carriers(probe.layers, points, count);
  const std::size_t total = carriers.size() + count;
  carriers.solve(probe.layers, options, total);
  const LayerArrays base = base_arrays(probe);

  parallel_for(
      count, options,
      [&](std::size_t i) {
        const double wavelength = points[i].wavelength_um;
        const double temperature = points[i].temperature_k;
        OpticalConstants& nk = out[i];
        if (material.material == Material::data) {
          // Optical constants from data, not a library code.
          const Nk value = material.data->nk(wavelength, temperature);
          nk = {value.n, value.k};
          return;
        }
        // The index the stack functions assemble for the layer's code.
        double doping[4] = {0.0, 0.0, 0.0, 0.0};
        if (material.material == Material::doped_silicon) {
          LayerArrays arrays = base;
          carriers.fill(arrays, temperature);
          doping[0] = arrays.donor_concentration[0];
          doping[1] = arrays.acceptor_concentration[0];
          doping[2] = arrays.free_electron_concentration[0];
          doping[3] = arrays.free_hole_concentration[0];
        }
        double result[2];
        kelvara_layer_index(static_cast<std::int32_t>(material.material), wavelength, temperature,
                            material.dispersion.n.data(), material.dispersion.k.data(), doping, result);
        nk = {result[0], result[1]};
      },
      carriers.size(), total);
}

std::vector<OpticalConstants> evaluate_nk(const Layer& material, const std::vector<Point>& points,
                                          const EngineOptions& options) {
  std::vector<OpticalConstants> out(points.size());
  evaluate_nk(material, points.data(), points.size(), out.data(), options);
  return out;
}

void evaluate_carriers(const CarrierPoint* points, std::size_t count, Carriers* out, const EngineOptions& options) {
  for (std::size_t i = 0; i < count; ++i) {
    const CarrierPoint& p = points[i];
    const auto where = [i] { return "point " + std::to_string(i); };
    const std::pair<const char*, double> concentrations[] = {{"donors", p.donors_cm3},
                                                             {"acceptors", p.acceptors_cm3},
                                                             {"donor_energy", p.donor_energy_ev},
                                                             {"acceptor_energy", p.acceptor_energy_ev}};
    for (const auto& [field, value] : concentrations)
      if (!(std::isfinite(value) && value >= 0.0))
        throw InputError(where(), -1, field, "must be a finite number >= 0 (got " + format_number(value) + ")");
    if (!(std::isfinite(p.temperature_k) && p.temperature_k > 0.0))
      throw InputError(where(), -1, "temperature",
                       "must be a positive number of kelvin (got " + format_number(p.temperature_k) + ")");
  }
  parallel_for(
      count, options,
      [&](std::size_t i) {
        const CarrierPoint& p = points[i];
        double result[2];
        note_carrier_status(kelvara_carrier_concentration_status(p.donors_cm3, p.acceptors_cm3, p.donor_energy_ev,
                                                                 p.acceptor_energy_ev, p.temperature_k, result));
        out[i] = Carriers{result[0], result[1]};
      },
      0, count);
}

std::vector<Carriers> evaluate_carriers(const std::vector<CarrierPoint>& points, const EngineOptions& options) {
  std::vector<Carriers> out(points.size());
  evaluate_carriers(points.data(), points.size(), out.data(), options);
  return out;
}

}  // namespace kelvara::frontend
