// The fitter of every door (kelvara fit, the web page's fit, kelvara.fit):
// the {name} parameters of a stack fitted to a measured spectrum.
//
// Thin-film spectra have a local minimum of the squared residuals for every
// interference order, so the search has two stages: the model at many
// parameter points spread over the bounds (an even grid for one bounded
// parameter, a Halton sequence for several; one batch), then a
// Levenberg-Marquardt least-squares fit from the best few of them that lie
// in distinct basins; the least chi2 wins. Bounds are kept by fitting u with
// x = low + (high - low) (1 + sin u) / 2. Standard errors and correlations
// come from the Jacobian J at the solution (central differences in x, one
// batch): covariance = (J^T J)^-1 through the singular values of J, scaled
// by the reduced chi2 unless the given uncertainties are taken as absolute.
//
// The model is evaluated through a batch function: all points of the global
// stage in one call, all columns of a Jacobian in one call. By default it is
// the engine on the process's threads; a door may send the batches elsewhere
// (a cluster) as long as it returns the engine's values.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/params.h"

namespace kelvara::frontend {

// What the spectrum measures: R, T, A; the directional spectral emittance
// (A at the angle of observation, Kirchhoff's law); the hemispherical
// spectral emittance (the hemispherical absorptance).
enum class FitQuantity { R, T, A, emittance, hemispherical };
inline constexpr const char* kFitQuantityNames[] = {"R", "T", "A", "emittance", "hemispherical"};
std::optional<FitQuantity> fit_quantity_from_name(std::string_view name);

// The measured spectrum and the scale of its residuals,
// (model - measured) * scale.
struct FitData {
  std::vector<double> wavelength, measured;  // µm; the quantity
  std::vector<double> sigma;                 // standard uncertainties; empty: none given
  std::vector<double> scale;                 // 1 / sigma, sqrt(weight) or 1
};

// The data of a fit from its columns: `sigma` (standard uncertainties) or
// `weights` (residuals scaled by sqrt(w)), at most one of them not empty,
// each one value per row. Refuses (InputError) an uncertainty that is not
// positive (from `sigma_source`), a negative weight (from `weights_source`),
// then what check_fit_data refuses (from `weights_source` when weights are
// given, else `data_source`); rows are counted from 1.
FitData make_fit_data(std::vector<double> wavelength, std::vector<double> measured, std::vector<double> sigma,
                      const std::vector<double>& weights, const std::string& data_source,
                      const std::string& sigma_source, const std::string& weights_source);

// A fitted parameter: bounded (searched over [low, high], from `initial`
// too when given), or free (refined from `initial` only).
struct FitParameter {
  std::string name;
  std::size_t index = 0;  // into the stack's names
  double low = -HUGE_VAL, high = HUGE_VAL;
  std::optional<double> initial;
  bool bounded() const { return std::isfinite(low); }
};

// The search. 0 for samples and max_evaluations, a negative tolerance: the
// default (128 samples per bounded parameter, at least 256 for two or more;
// 100 (p + 1) evaluations of the residuals per local fit; the minimiser's own
// tolerances: sqrt(machine epsilon) for ftol and xtol, 0 for gtol).
struct FitSettings {
  std::size_t samples = 0;
  unsigned starts = 3;      // local fits, from the best global points in distinct basins
  double diff_step = 1e-4;  // relative step of the central differences (absolute at 0)
  std::size_t max_evaluations = 0;
  double ftol = -1.0;  // relative reduction of chi2
  double xtol = -1.0;  // relative change of the parameters
  double gtol = -1.0;  // cosine between the residuals and the Jacobian's columns
  bool absolute_sigma = false;
};

// Everything a fit of a stack needs. `row` holds a value for every parameter
// of the stack (the fitted ones are overwritten). `angle` and `temperature`
// hold one value, or one per data row.
struct FitProblem {
  const ParametricStack* stack = nullptr;
  FitData data;
  std::vector<FitParameter> parameters;
  std::vector<double> row;
  FitQuantity quantity = FitQuantity::R;
  std::vector<double> angle{0.0}, temperature{300.0};
  Polarization polarization = Polarization::mean;
  TreatmentChoice treatment = TreatmentChoice::automatic;
  FitSettings settings;
  EngineOptions engine;  // threads, progress, extrapolation
};

// The model at `count` parameter points: row j of `points` holds the p
// fitted parameters (row-major, count x p); row j of `values` receives the
// quantity at every data row (count x n).
using FitBatch = std::function<void(const double* points, std::size_t count, double* values)>;

// The model computed with the engine: what fit_stack uses without a batch
// function.
void evaluate_fit_model(const FitProblem& problem, const double* points, std::size_t count, double* values);

struct FitResult {
  std::vector<double> values, errors;           // per fitted parameter
  std::vector<double> covariance, correlation;  // p x p, row-major
  std::vector<double> fitted, residual;         // the model at the values; fitted - measured
  double chi2 = 0.0, reduced_chi2 = 0.0, rms_residual = 0.0;
  bool converged = false;
  std::string status;
  std::size_t evaluations = 0;              // parameter points computed
  std::vector<std::vector<double>> starts;  // of the local fits
  std::string treatment;                    // of the stack at the Jacobian's points, or "mixed"
  std::vector<std::string> warnings;        // the models' validity at the values, carrier-solver failures
};

// A free parameter whose start cannot be used: `problem` (without the
// parameter's name) is what the stack refuses at the start itself, or, for
// a start at the edge of the values its fields take (a thickness of 0),
// edge_start_problem. The door adds its own words for how to give bounds.
struct StartProblem {
  std::string name;
  std::string problem;
  bool at_edge = false;
};
// The first such parameter, else nothing. A free parameter is varied on both
// sides of its start from the first Jacobian on.
std::optional<StartProblem> free_start_problem(const FitProblem& problem);

// The fit. Throws InputError (source "") when the model is not a number at
// some data points for every start or at the solution: which points, at which
// values, and the validity warnings that say why. Errors of the engine and of
// `batch` pass through.
FitResult fit_stack(const FitProblem& problem, const FitBatch& batch = nullptr);

}  // namespace kelvara::frontend
