// A layered specimen as the stack computations see it, and the assembly of
// each layer's complex refractive index N = n + i*k from its material code.
//
// Layers are numbered 0 .. N-1 along the incident radiation: layer 0 is the
// semi-infinite incidence medium, layer N-1 the semi-infinite exit medium.
// Per-layer arrays (`material`, `thickness` in micrometres) have one element per
// layer. Row arrays have no entry for layer 0: row r describes layer r+1.
//   n_coefficients, k_coefficients  three doubles (c0, c1, c2) per row
//   donor, acceptor                 dopant concentrations, cm^-3, one per row
//   free_electron, free_hole        free-carrier concentrations, cm^-3, one per row
// A row is read only when the layer's code needs it.
#pragma once

#include <cstdint>

#include "complex/complex.h"
#include "kelvara/kelvara.h"

namespace kelvara {

// Capacity of every per-layer store of a stack computation.
constexpr int32_t kMaxLayers = KELVARA_MAX_LAYERS;

// Angles pass between operations in degrees; this turns them into radians.
constexpr double kDegreesToRadians = 0.017453292519943295;

// Material codes of the `material` array. Every other value (0, negatives,
// 7 and above, and 6 in the undoped form) is vacuum.
namespace material_code {
constexpr int32_t kSilicon = KELVARA_SILICON;
constexpr int32_t kFusedSilica = KELVARA_FUSED_SILICA;
constexpr int32_t kSiliconNitride = KELVARA_SILICON_NITRIDE;
constexpr int32_t kSiliconAlias = KELVARA_SILICON_ALIAS;      // the same silicon model as code 1
constexpr int32_t kUserDispersion = KELVARA_USER_DISPERSION;  // reads the layer's coefficient rows
constexpr int32_t kDopedSilicon = KELVARA_DOPED_SILICON;      // doped form only; reads the doping rows
}  // namespace material_code

// The four doping row arrays of the doped form (cm^-3, row r = layer r+1).
struct DopingRows {
  const double* donor_concentration;
  const double* acceptor_concentration;
  const double* free_electron_concentration;
  const double* free_hole_concentration;
};

// Optical constants of one layer: N = n + i*k, and n, k as they came from the
// model (the incoherent treatment uses n and k of the substrate separately).
// Like Complex, left uninitialised by default: the per-call arrays of
// kMaxLayers layers are written for the layers of the stack only, and zeroing
// the rest would cost more than a small stack's material models.
struct LayerIndex {
  Complex index;
  double n;
  double k;
};

// The layer of index n + i*k, however n and k were obtained.
LayerIndex index_from_parts(double n, double k);

// A stack as the entry points receive it: per-layer material codes and
// thicknesses (micrometres), and the row arrays the codes read.
struct LayerStack {
  int32_t count;                 // N, layers 0 .. N-1
  const int32_t* material;       // N codes
  const double* thickness;       // N thicknesses
  const double* n_coefficients;  // three per row, read by code 5
  const double* k_coefficients;  // three per row, read by code 5
  const DopingRows* doping;      // read by code 6; null selects the undoped form
};

// Where a stack is evaluated.
struct EvaluationPoint {
  double wavelength;     // vacuum wavelength, micrometres
  double temperature;    // kelvin (silicon and doped-silicon models only)
  double angle;          // angle of incidence in layer 0, degrees from the normal
  int32_t polarization;  // 1 = p (TM), 2 = s (TE), any other value = the mean
};

// The value of one polarization or their mean, as the selector says: every
// R, T and A leaves the optics through this one choice.
inline double select_polarization(int32_t polarization, double p, double s) {
  if (polarization == KELVARA_P) return p;
  if (polarization == KELVARA_S) return s;
  return (s + p) * 0.5;
}

// Quadratic dispersion c0*x^2 + c1*x + c2 in nested form, x the vacuum
// wavelength in micrometres, c = (c0, c1, c2).
double user_dispersion(double x, const double* c);

// Index of layer i with material code `code`; wavelength in micrometres,
// temperature in kelvin. Undoped form: code 6 is vacuum.
LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature, const double* n_coefficients,
                       const double* k_coefficients);

// Doped form: code 6 is doped silicon, from row i-1 of the four doping arrays.
LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature, const double* n_coefficients,
                       const double* k_coefficients, const double* donor_concentration,
                       const double* acceptor_concentration, const double* free_electron_concentration,
                       const double* free_hole_concentration);

// Indices of layers 0 .. layer_count-1 into `layers` (kMaxLayers entries).
// `doping` == nullptr selects the undoped form.
void assemble_layer_indices(int32_t layer_count, const int32_t* material, double wavelength, double temperature,
                            const double* n_coefficients, const double* k_coefficients, const DopingRows* doping,
                            LayerIndex* layers);

// The same for a whole stack at one wavelength and temperature.
void assemble_layer_indices(const LayerStack& stack, const EvaluationPoint& at, LayerIndex* layers);

// True when a stack fits the stores (1 <= layer_count <= kMaxLayers) and its
// incidence medium, which has no coefficient or doping row, carries no code
// that would read one (code 5; code 6 in the doped form). Reads material[0]
// only once the count is in range.
bool stack_in_contract(int32_t layer_count, const int32_t* material, bool doped);

}  // namespace kelvara
