/*
 * Kelvara C interface.
 *
 * Radiative properties (reflectance R, transmittance T, absorptance A) of
 * layered specimens, the built-in optical-constant models and the carrier
 * statistics of doped silicon, on plain values and plain arrays.
 *
 * Units: wavelengths and thicknesses in micrometres, temperatures in kelvin,
 * angles in degrees from the normal, energies in electronvolts, dopant and
 * free-carrier concentrations in cm^-3 (except where a name says _m3).
 *
 * Polarization selector: 1 = p (TM), 2 = s (TE), any other value = the mean.
 * Result triples: R, T, A = (1 - R) - T, in that order.
 *
 * Stacks: layer 0 is the incidence medium, layer N-1 the exit medium. Row r of
 * the coefficient arrays (three doubles c0, c1, c2 giving (x*c0 + c1)*x + c2 at
 * x = wavelength) and of the four doping arrays belongs to layer r+1.
 * Material codes: 1 and 4 silicon, 2 fused silica, 3 silicon nitride,
 * 5 user dispersion, 6 doped silicon (doped forms only), anything else vacuum.
 *
 * No function throws, allocates on the heap, keeps state or creates threads.
 * Calls outside the contract (layer counts outside 1..50, code 5 or 6 on
 * layer 0, incoherent stacks without an inner substrate or with more than 24
 * layers on either side of it) write NaN into the three results (the
 * hemispherical functions return NaN) and read nothing outside the arrays a
 * valid call would use.
 */
#ifndef KELVARA_KELVARA_H
#define KELVARA_KELVARA_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KELVARA_BUILDING_LIBRARY)
#    define KELVARA_API __declspec(dllexport)
#  else
#    define KELVARA_API
#  endif
#else
#  define KELVARA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library version as "major.minor.patch". */
KELVARA_API const char *kelvara_version(void);

/* ---- Optical constants of the built-in materials ---------------------- */

/* Undoped silicon: refractive index and extinction coefficient. */
KELVARA_API double kelvara_silicon_n(double temperature, double wavelength);
KELVARA_API double kelvara_silicon_k(double temperature, double wavelength);

/* Fused silica and silicon nitride (tabulated, temperature independent). */
KELVARA_API double kelvara_silica_n(double wavelength);
KELVARA_API double kelvara_silica_k(double wavelength);
KELVARA_API double kelvara_nitride_n(double wavelength);
KELVARA_API double kelvara_nitride_k(double wavelength);

/* Doped silicon: writes n to n_and_k[0] and k to n_and_k[1]. Dopant
 * concentrations in cm^-3, free-carrier concentrations in m^-3. */
KELVARA_API void kelvara_doped_silicon_index(double wavelength, double temperature,
                                             double donor_concentration, double acceptor_concentration,
                                             double free_electron_m3, double free_hole_m3, double *n_and_k);

/* ---- Carrier statistics ------------------------------------------------ */

/* Fermi-Dirac integral of order 1/2, normalised to tend to e^eta. */
KELVARA_API double kelvara_fermi_half_integral(double eta);

/* Electron and hole concentrations (cm^-3) of doped silicon in equilibrium:
 * result[0] = n, result[1] = p. Ionisation energies in eV. */
KELVARA_API void kelvara_carrier_concentration(double donor_concentration, double acceptor_concentration,
                                               double donor_energy, double acceptor_energy, double temperature,
                                               double *result);

/* ---- Layer stacks at one angle ----------------------------------------- */

/* Coherent stack: every layer treated with wave amplitudes. */
KELVARA_API void kelvara_multi_coh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                        const int32_t *material, const double *thickness, int32_t polarization,
                                        const double *n_coefficients, const double *k_coefficients,
                                        double *result);
KELVARA_API void kelvara_multi_coh_user_doped(int32_t layer_count, double wavelength, double temperature,
                                              double angle, const int32_t *material, const double *thickness,
                                              int32_t polarization, const double *n_coefficients,
                                              const double *k_coefficients, const double *donor_concentration,
                                              const double *acceptor_concentration,
                                              const double *free_electron_concentration,
                                              const double *free_hole_concentration, double *result);

/* Incoherent stack: the thickest layer is a substrate across which powers add. */
KELVARA_API void kelvara_multi_incoh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                          const int32_t *material, const double *thickness, int32_t polarization,
                                          const double *n_coefficients, const double *k_coefficients,
                                          double *result);
KELVARA_API void kelvara_multi_incoh_user_doped(int32_t layer_count, double wavelength, double temperature,
                                                double angle, const int32_t *material, const double *thickness,
                                                int32_t polarization, const double *n_coefficients,
                                                const double *k_coefficients, const double *donor_concentration,
                                                const double *acceptor_concentration,
                                                const double *free_electron_concentration,
                                                const double *free_hole_concentration, double *result);

/* ---- Hemispherical values ----------------------------------------------- */

/* Sum over 180 polar angles (0.1 deg to 89.6 deg, step 0.5 deg) weighted with
 * sin(theta)cos(theta): absorptance (plain) or 1 - R (opaque). */
KELVARA_API double kelvara_hemi_coh(int32_t layer_count, double wavelength, double temperature,
                                    const int32_t *material, const double *thickness, int32_t polarization,
                                    const double *n_coefficients, const double *k_coefficients,
                                    const double *donor_concentration, const double *acceptor_concentration,
                                    const double *free_electron_concentration,
                                    const double *free_hole_concentration);
KELVARA_API double kelvara_hemi_coh_opaque(int32_t layer_count, double wavelength, double temperature,
                                           const int32_t *material, const double *thickness, int32_t polarization,
                                           const double *n_coefficients, const double *k_coefficients,
                                           const double *donor_concentration, const double *acceptor_concentration,
                                           const double *free_electron_concentration,
                                           const double *free_hole_concentration);
KELVARA_API double kelvara_hemi_incoh(int32_t layer_count, double wavelength, double temperature,
                                      const int32_t *material, const double *thickness, int32_t polarization,
                                      const double *n_coefficients, const double *k_coefficients,
                                      const double *donor_concentration, const double *acceptor_concentration,
                                      const double *free_electron_concentration,
                                      const double *free_hole_concentration);
KELVARA_API double kelvara_hemi_incoh_opaque(int32_t layer_count, double wavelength, double temperature,
                                             const int32_t *material, const double *thickness,
                                             int32_t polarization, const double *n_coefficients,
                                             const double *k_coefficients, const double *donor_concentration,
                                             const double *acceptor_concentration,
                                             const double *free_electron_concentration,
                                             const double *free_hole_concentration);

/* ---- Coherent film stack (transfer matrices) ---------------------------- */

/* index holds count pairs (re, im); out receives R, T, A. */
KELVARA_API void kelvara_film_stack_rt(int32_t count, const double *thickness, const double *index,
                                       double wavelength, double angle, double *out, int32_t polarization);

#ifdef __cplusplus
}
#endif

#endif /* KELVARA_KELVARA_H */
