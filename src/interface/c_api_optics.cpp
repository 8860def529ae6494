// C API: layer stacks, film stacks and hemispherical values. Each function
// forwards to the core on the caller's plain arrays; the core writes NaN for
// stacks outside the contract. No exception leaves these functions: should one
// arise, the results are NaN.
#include <cstdint>
#include <limits>

#include "coherent/coherent_stack.h"
#include "coherent/film_stack.h"
#include "complex/complex.h"
#include "hemispherical/hemispherical.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"
#include "stack/layer_stack.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void write_nan(double* triple) {
    triple[0] = kNaN;
    triple[1] = kNaN;
    triple[2] = kNaN;
}

}  // namespace

extern "C" {

KELVARA_API void kelvara_multi_coh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                        const int32_t* material, const double* thickness, int32_t polarization,
                                        const double* n_coefficients, const double* k_coefficients,
                                        double* result) {
    try {
        kelvara::multi_coh_user(layer_count, wavelength, temperature, angle, material, thickness, polarization,
                                n_coefficients, k_coefficients, result);
    } catch (...) {
        write_nan(result);
    }
}

KELVARA_API void kelvara_multi_coh_user_doped(int32_t layer_count, double wavelength, double temperature,
                                              double angle, const int32_t* material, const double* thickness,
                                              int32_t polarization, const double* n_coefficients,
                                              const double* k_coefficients, const double* donor_concentration,
                                              const double* acceptor_concentration,
                                              const double* free_electron_concentration,
                                              const double* free_hole_concentration, double* result) {
    try {
        kelvara::coherent_angle_eval(layer_count, wavelength, temperature, angle, material, thickness, polarization,
                                     n_coefficients, k_coefficients, donor_concentration, acceptor_concentration,
                                     free_electron_concentration, free_hole_concentration, result);
    } catch (...) {
        write_nan(result);
    }
}

KELVARA_API void kelvara_multi_incoh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                          const int32_t* material, const double* thickness, int32_t polarization,
                                          const double* n_coefficients, const double* k_coefficients,
                                          double* result) {
    try {
        kelvara::multi_incoh_user(layer_count, wavelength, temperature, angle, material, thickness, polarization,
                                  n_coefficients, k_coefficients, result);
    } catch (...) {
        write_nan(result);
    }
}

KELVARA_API void kelvara_multi_incoh_user_doped(int32_t layer_count, double wavelength, double temperature,
                                                double angle, const int32_t* material, const double* thickness,
                                                int32_t polarization, const double* n_coefficients,
                                                const double* k_coefficients, const double* donor_concentration,
                                                const double* acceptor_concentration,
                                                const double* free_electron_concentration,
                                                const double* free_hole_concentration, double* result) {
    try {
        kelvara::incoherent_angle_eval(layer_count, wavelength, temperature, angle, material, thickness,
                                       polarization, n_coefficients, k_coefficients, donor_concentration,
                                       acceptor_concentration, free_electron_concentration, free_hole_concentration,
                                       result);
    } catch (...) {
        write_nan(result);
    }
}

KELVARA_API double kelvara_hemi_coh(int32_t layer_count, double wavelength, double temperature,
                                    const int32_t* material, const double* thickness, int32_t polarization,
                                    const double* n_coefficients, const double* k_coefficients,
                                    const double* donor_concentration, const double* acceptor_concentration,
                                    const double* free_electron_concentration,
                                    const double* free_hole_concentration) {
    try {
        return kelvara::Hemi_coh(layer_count, wavelength, temperature, material, thickness, polarization,
                                 n_coefficients, k_coefficients, donor_concentration, acceptor_concentration,
                                 free_electron_concentration, free_hole_concentration);
    } catch (...) {
        return kNaN;
    }
}

KELVARA_API double kelvara_hemi_coh_opaque(int32_t layer_count, double wavelength, double temperature,
                                           const int32_t* material, const double* thickness, int32_t polarization,
                                           const double* n_coefficients, const double* k_coefficients,
                                           const double* donor_concentration, const double* acceptor_concentration,
                                           const double* free_electron_concentration,
                                           const double* free_hole_concentration) {
    try {
        return kelvara::Hemi_coh_opaque(layer_count, wavelength, temperature, material, thickness, polarization,
                                        n_coefficients, k_coefficients, donor_concentration, acceptor_concentration,
                                        free_electron_concentration, free_hole_concentration);
    } catch (...) {
        return kNaN;
    }
}

KELVARA_API double kelvara_hemi_incoh(int32_t layer_count, double wavelength, double temperature,
                                      const int32_t* material, const double* thickness, int32_t polarization,
                                      const double* n_coefficients, const double* k_coefficients,
                                      const double* donor_concentration, const double* acceptor_concentration,
                                      const double* free_electron_concentration,
                                      const double* free_hole_concentration) {
    try {
        return kelvara::Hemi_incoh(layer_count, wavelength, temperature, material, thickness, polarization,
                                   n_coefficients, k_coefficients, donor_concentration, acceptor_concentration,
                                   free_electron_concentration, free_hole_concentration);
    } catch (...) {
        return kNaN;
    }
}

KELVARA_API double kelvara_hemi_incoh_opaque(int32_t layer_count, double wavelength, double temperature,
                                             const int32_t* material, const double* thickness,
                                             int32_t polarization, const double* n_coefficients,
                                             const double* k_coefficients, const double* donor_concentration,
                                             const double* acceptor_concentration,
                                             const double* free_electron_concentration,
                                             const double* free_hole_concentration) {
    try {
        return kelvara::Hemi_incoh_opaque(layer_count, wavelength, temperature, material, thickness, polarization,
                                          n_coefficients, k_coefficients, donor_concentration,
                                          acceptor_concentration, free_electron_concentration,
                                          free_hole_concentration);
    } catch (...) {
        return kNaN;
    }
}

// `index` holds `count` pairs (re, im).
KELVARA_API void kelvara_film_stack_rt(int32_t count, const double* thickness, const double* index,
                                       double wavelength, double angle, double* out, int32_t polarization) {
    try {
        if (count < 1 || count > kelvara::kMaxLayers) {
            write_nan(out);
            return;
        }
        kelvara::Complex media[kelvara::kMaxLayers];
        for (int32_t j = 0; j < count; ++j) media[j] = kelvara::Complex(index[2 * j], index[2 * j + 1]);
        kelvara::film_stack_rt(count, thickness, media, wavelength, angle, out, polarization);
    } catch (...) {
        write_nan(out);
    }
}

}  // extern "C"
