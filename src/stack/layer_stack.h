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

namespace kelvara {

// Capacity of every per-layer store of a stack computation.
constexpr int32_t kMaxLayers = 50;

// Angles pass between operations in degrees; this turns them into radians.
constexpr double kDegreesToRadians = 0.017453292519943295;

// Material codes of the `material` array. Every other value (0, negatives,
// 7 and above, and 6 in the undoped form) is vacuum.
namespace material_code {
constexpr int32_t kSilicon = 1;
constexpr int32_t kFusedSilica = 2;
constexpr int32_t kSiliconNitride = 3;
constexpr int32_t kSiliconAlias = 4;     // the same silicon model as code 1
constexpr int32_t kUserDispersion = 5;   // reads the layer's coefficient rows
constexpr int32_t kDopedSilicon = 6;     // doped form only; reads the doping rows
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
struct LayerIndex {
    Complex index;
    double n = 0.0;
    double k = 0.0;
};

// Quadratic dispersion c0*x^2 + c1*x + c2 in nested form, x the vacuum
// wavelength in micrometres, c = (c0, c1, c2).
double user_dispersion(double x, const double* c);

// Index of layer i with material code `code`; wavelength in micrometres,
// temperature in kelvin. Undoped form: code 6 is vacuum.
LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature,
                       const double* n_coefficients, const double* k_coefficients);

// Doped form: code 6 is doped silicon, from row i-1 of the four doping arrays.
LayerIndex layer_index(int32_t i, int32_t code, double wavelength, double temperature,
                       const double* n_coefficients, const double* k_coefficients,
                       const double* donor_concentration, const double* acceptor_concentration,
                       const double* free_electron_concentration, const double* free_hole_concentration);

// Indices of layers 0 .. layer_count-1 into `layers` (kMaxLayers entries).
// `doping` == nullptr selects the undoped form.
void assemble_layer_indices(int32_t layer_count, const int32_t* material, double wavelength, double temperature,
                            const double* n_coefficients, const double* k_coefficients, const DopingRows* doping,
                            LayerIndex* layers);

// True when a stack fits the stores (1 <= layer_count <= kMaxLayers) and its
// incidence medium, which has no coefficient or doping row, carries no code
// that would read one (code 5; code 6 in the doped form). Reads material[0]
// only once the count is in range.
bool stack_in_contract(int32_t layer_count, const int32_t* material, bool doped);

}  // namespace kelvara
