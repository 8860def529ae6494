// Hemispherical sums over the polar angle of incidence.
#include "hemispherical/hemispherical.h"

#include <cmath>
#include <limits>

#include "coherent/coherent_stack.h"
#include "incoherent/incoherent_stack.h"
#include "stack/layer_stack.h"

namespace kelvara {

namespace {

enum class Treatment { coherent, incoherent };

// Quantity summed: the absorptance A (element 2 of the result triple), or
// 1 - R (element 0) for a specimen treated as opaque.
enum class Quantity { absorptance, one_minus_reflectance };

double hemispherical_sum(Treatment treatment, Quantity quantity, int32_t layer_count, double wavelength,
                         double temperature, const int32_t* material, const double* thickness, int32_t polarization,
                         const double* n_coefficients, const double* k_coefficients, const DopingRows& doping) {
    const bool in_contract = treatment == Treatment::coherent
                                 ? stack_in_contract(layer_count, material, true)
                                 : incoherent_stack_in_contract(layer_count, material, thickness, true);
    if (!in_contract) return std::numeric_limits<double>::quiet_NaN();

    // The per-angle evaluation would rebuild these identical indices at every angle.
    LayerIndex layers[kMaxLayers];
    assemble_layer_indices(layer_count, material, wavelength, temperature, n_coefficients, k_coefficients, &doping,
                           layers);

    // theta advances by repeated addition of 0.5 deg; the test follows the
    // increment, so 0.1 .. 89.6 deg (180 angles) are evaluated and neither
    // normal nor grazing incidence is.
    double theta = 0.1;
    double sum = 0.0;
    double triple[3] = {0.0, 0.0, 0.0};
    do {
        if (treatment == Treatment::coherent) {
            coherent_stack_rt(layer_count, wavelength, theta, layers, thickness, polarization, triple);
        } else {
            incoherent_stack_rt(layer_count, wavelength, theta, layers, thickness, polarization, triple);
        }
        const double r = theta * kDegreesToRadians;
        const double w = std::sin(r) * std::cos(r);
        if (quantity == Quantity::absorptance) {
            sum = sum + w * triple[2];
        } else {
            sum = sum + w * (1.0 - triple[0]);
        }
        theta = theta + 0.5;
    } while (theta < 89.9);
    // Twice the 0.5 deg step in radians, pi/180.
    return sum * kDegreesToRadians;
}

}  // namespace

double Hemi_coh(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                const double* thickness, int32_t polarization, const double* n_coefficients,
                const double* k_coefficients, const double* donor_concentration,
                const double* acceptor_concentration, const double* free_electron_concentration,
                const double* free_hole_concentration) {
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                            free_hole_concentration};
    return hemispherical_sum(Treatment::coherent, Quantity::absorptance, layer_count, wavelength, temperature,
                             material, thickness, polarization, n_coefficients, k_coefficients, doping);
}

double Hemi_coh_opaque(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                       const double* thickness, int32_t polarization, const double* n_coefficients,
                       const double* k_coefficients, const double* donor_concentration,
                       const double* acceptor_concentration, const double* free_electron_concentration,
                       const double* free_hole_concentration) {
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                            free_hole_concentration};
    return hemispherical_sum(Treatment::coherent, Quantity::one_minus_reflectance, layer_count, wavelength,
                             temperature, material, thickness, polarization, n_coefficients, k_coefficients, doping);
}

double Hemi_incoh(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                  const double* thickness, int32_t polarization, const double* n_coefficients,
                  const double* k_coefficients, const double* donor_concentration,
                  const double* acceptor_concentration, const double* free_electron_concentration,
                  const double* free_hole_concentration) {
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                            free_hole_concentration};
    return hemispherical_sum(Treatment::incoherent, Quantity::absorptance, layer_count, wavelength, temperature,
                             material, thickness, polarization, n_coefficients, k_coefficients, doping);
}

double Hemi_incoh_opaque(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                         const double* thickness, int32_t polarization, const double* n_coefficients,
                         const double* k_coefficients, const double* donor_concentration,
                         const double* acceptor_concentration, const double* free_electron_concentration,
                         const double* free_hole_concentration) {
    const DopingRows doping{donor_concentration, acceptor_concentration, free_electron_concentration,
                            free_hole_concentration};
    return hemispherical_sum(Treatment::incoherent, Quantity::one_minus_reflectance, layer_count, wavelength,
                             temperature, material, thickness, polarization, n_coefficients, k_coefficients,
                             doping);
}

}  // namespace kelvara
