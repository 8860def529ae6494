// The C API call that evaluates one point of a stack, given as the arrays of
// to_arrays: the one place where the engine, the parameterised engine and the
// emittance integrals pick the library function.
//
// The general solver (Solver::general) takes every layer's n and k from
// kelvara_layer_index and the treatment's thick layers as incoherent:
// kelvara_general_rta and kelvara_general_hemi, one point or a batch per call.
//
// The DLL's thick-substrate computation (Solver::dll_substrate): stacks of
// built-in materials take the material-code entries (kelvara_multi_incoh_user[_doped],
// kelvara_hemi_incoh[_opaque]). Stacks holding
// a data material (and a dispersion as the incidence medium) take the
// index-level entries (kelvara_stack_rta, kelvara_stack_hemi): n and k of every
// layer come from kelvara_layer_index of its code and rows, which assembles the
// indices the material-code entries assemble, and a data layer is the constant
// row (0, 0, n), (0, 0, k), which evaluates to exactly n and k. So a stack
// gives the same bits on either path, and the incidence medium, which has no
// row in the material-code entries, may hold data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/stack/arrays.h"

namespace kelvara::frontend::detail {

// R, T and A at the point's wavelength, temperature and angle.
Rta stack_rta(const LayerArrays& arrays, const Point& point, const Treatment& treatment, Polarization polarization);

// Hemispherical absorptance and 1 - R of the opaque form at the point's
// wavelength and temperature (the point's angle is not used).
Hemispherical stack_hemispherical(const LayerArrays& arrays, const Point& point, const Treatment& treatment,
                                  Polarization polarization);
// The absorptance alone.
double stack_hemispherical_absorptance(const LayerArrays& arrays, const Point& point, const Treatment& treatment,
                                       Polarization polarization);

// Points handed to the general solver per call: enough for its vector lanes
// and loop overhead to amortise, few enough to keep every thread busy.
inline constexpr std::size_t kGeneralBatch = 256;
// The same for hemispherical values, each an adaptive integral over angle
// (hundreds of evaluations): one vector chunk of points per call, so that a
// range of them is short and a cancelled run stops soon (between ranges).
inline constexpr std::size_t kGeneralHemiBatch = 16;

// The per-layer coherence codes of the general solver for a treatment
// (KELVARA_LAYER_INCOHERENT for its thick layers), `layer_count` entries.
void coherence_codes(const Treatment& treatment, std::int32_t layer_count, std::int32_t* codes);

// R, T, A at `count` points of one stack with the general solver: the
// indices of point p are n[p * layer_count + j] + i k[...]; R, T, A may point
// into arrays of records (stride 3) or plain arrays (stride 1).
void general_rta(const LayerArrays& arrays, const Treatment& treatment, std::size_t count, const double* n,
                 const double* k, const double* wavelength, const double* angle, Polarization polarization, double* R,
                 double* T, double* A);

// Hemispherical absorptance and 1 - R at `count` points of one stack with the
// general solver, to the treatment's angular tolerance; indices as for
// general_rta, outputs plain arrays of `count` (either may be null). Each
// point is integrated on its own, so a point's bits do not depend on the
// points it is handed over with.
void general_hemi(const LayerArrays& arrays, const Treatment& treatment, std::size_t count, const double* n,
                  const double* k, const double* wavelength, Polarization polarization, double* absorptance,
                  double* one_minus_r);

// (layer index, data) of every data layer of a stack, incidence medium included.
std::vector<std::pair<std::size_t, const OpticalData*>> data_layers(const Stack& stack);

// Writes n and k of the data layer `layer` into its constant rows.
void set_data_index(LayerArrays& arrays, std::size_t layer, const Nk& nk);

// n and k of every layer of the arrays at a wavelength (µm) and temperature (K).
void layer_indices(const LayerArrays& arrays, double wavelength, double temperature, double* n, double* k);

// Whether a layer's n and k depend on the wavelength alone, given the
// arrays' fixed rows: silica, nitride, vacuum, and a dispersion when the
// arrays hold no data layer (whose rows change from point to point). The
// material models of such layers do not read the temperature.
bool wavelength_only(const LayerArrays& arrays, std::int32_t layer);

// The same, the wavelength-only layers copied from same_wavelength_n/k: the
// indices of the same arrays at the same wavelength and another temperature
// (the same bits as evaluating them again). Null: every layer evaluated.
void layer_indices(const LayerArrays& arrays, double wavelength, double temperature, double* n, double* k,
                   const double* same_wavelength_n, const double* same_wavelength_k);

}  // namespace kelvara::frontend::detail
