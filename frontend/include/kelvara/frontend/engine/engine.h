// Evaluation over an arbitrary list of points, on several threads.
//
// Every result comes from a C API call (include/kelvara/kelvara.h) on the
// indices or arrays of to_arrays, so it equals, bit for bit, the value a caller
// gets by making that call itself: the general solver (kelvara_general_rta,
// kelvara_general_hemi) on a batch of points, whose results do not depend on
// the batch, or the DLL's thick-substrate computation point by point. Results
// are written in input order and do not depend on the number of threads. The engine holds no global state, takes no
// language-runtime lock and may be called from any thread; the callback is
// always invoked on the calling thread.
//
// Units: wavelength µm, angle degrees from the normal, temperature K,
// concentrations cm^-3, energies eV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/frontend/checks/validity.h"
#include "kelvara/frontend/engine/points.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// Values are the C API polarization selectors.
enum class Polarization : std::int32_t { p = 1, s = 2, mean = 0 };
const char* polarization_name(Polarization polarization);  // "p", "s", "mean"

// Result layouts are plain doubles with no padding: an array of n results is
// an n x 2 or n x 3 array of doubles.
struct Rta {
  double R;  // reflectance
  double T;  // transmittance
  double A;  // absorptance = (1 - R) - T
};
struct Hemispherical {
  double absorptance;  // hemispherical absorptance (= emittance), kelvara_hemi_*
  double one_minus_r;  // 1 - hemispherical reflectance, kelvara_hemi_*_opaque
};
struct OpticalConstants {
  double n;
  double k;
};
struct Carriers {
  double electrons_cm3;
  double holes_cm3;
};

// Progress: (work items done, work items in total), where the items are the
// points plus, for stacks with doped-silicon layers whose free carriers are
// computed, one carrier solution per such layer and distinct temperature.
// Return false to stop the run; the evaluation then throws Cancelled. Called on
// the calling thread, about ten times a second and once at the end.
using ProgressCallback = std::function<bool(std::size_t done, std::size_t total)>;

struct EngineOptions {
  unsigned threads = 0;       // 0: all hardware threads; 1: on the calling thread only
  ProgressCallback progress;  // optional
  // Points outside the range of a data material (wavelength, or temperature
  // of a series): an InputError naming the material, its range and the
  // point, or the end values held (validity_warnings then says so once per
  // material).
  Extrapolation extrapolate = Extrapolation::error;
};

// Number of threads a run with these options uses for `work` items (>= 1).
unsigned thread_count(const EngineOptions& options, std::size_t work);

// Point checks: wavelength and temperature finite and > 0; angle finite and in
// [0, 90) for rta. Throws InputError naming "point <index>" and the field.
void check_points(const Point* points, std::size_t count, bool uses_angle);

// R, T, A at every point: the general solver on every layer's indices
// (kelvara_layer_index), the treatment's thick layers incoherent; with
// Solver::dll_substrate kelvara_multi_incoh_user[_doped], or for stacks holding
// a data material (or a dispersion as the incidence medium) kelvara_stack_rta
// on the indices of every layer (the same bits wherever the material-code
// entries can take the stack).
// Throws InputError for an unchecked stack, bad points or an impossible
// treatment (see incoherent_problem); Cancelled when the callback says so.
void evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization, const Point* points,
                  std::size_t count, Rta* out, const EngineOptions& options = {});
std::vector<Rta> evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization,
                              const std::vector<Point>& points, const EngineOptions& options = {});
// The same, R, T and A written to three separate arrays of `count` doubles
// (numpy result arrays filled in place, with no array of records between).
void evaluate_rta(const Stack& stack, const Treatment& treatment, Polarization polarization, const Point* points,
                  std::size_t count, double* R, double* T, double* A, const EngineOptions& options = {});

// Hemispherical absorptance and 1 - R at every point (angle ignored):
// kelvara_general_hemi (adaptive in angle, absolute accuracy 1e-8); with
// Solver::dll_substrate kelvara_hemi_pair, both sums from one pass over the
// angles with the bits of kelvara_hemi_incoh and kelvara_hemi_incoh_opaque
// (kelvara_stack_hemi_pair for stacks holding a data material).
void evaluate_hemispherical(const Stack& stack, const Treatment& treatment, Polarization polarization,
                            const Point* points, std::size_t count, Hemispherical* out,
                            const EngineOptions& options = {});
std::vector<Hemispherical> evaluate_hemispherical(const Stack& stack, const Treatment& treatment,
                                                  Polarization polarization, const std::vector<Point>& points,
                                                  const EngineOptions& options = {});

// n and k of one material at every point (angle ignored): the material models
// of the C API; a dispersion gives (x*c0 + c1)*x + c2; doped silicon gets its
// free carriers as in to_arrays.
void evaluate_nk(const Layer& material, const Point* points, std::size_t count, OpticalConstants* out,
                 const EngineOptions& options = {});
std::vector<OpticalConstants> evaluate_nk(const Layer& material, const std::vector<Point>& points,
                                          const EngineOptions& options = {});

// Free-carrier concentrations: kelvara_carrier_concentration at every point.
// Temperatures must be finite and > 0, concentrations finite and >= 0.
void evaluate_carriers(const CarrierPoint* points, std::size_t count, Carriers* out, const EngineOptions& options = {});
std::vector<Carriers> evaluate_carriers(const std::vector<CarrierPoint>& points, const EngineOptions& options = {});

// Throws InputError (source, layer, "material", "material W/Ordal covers
// 0.667-200 µm; asked for 0.5 µm (point 3) ...") for the first point outside
// the range of a data layer. The engine calls it with Extrapolation::error.
void check_material_ranges(const std::vector<Layer>& layers, const std::string& source, const Point* points,
                           std::size_t count);
// The same check for the points of a grid (indices into the whole grid).
void check_material_ranges(const std::vector<Layer>& layers, const std::string& source, const Grid& grid);

}  // namespace kelvara::frontend
