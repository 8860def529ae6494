// The nine functions an automation host calls by name in Kelvara.dll (and in
// libkelvara_host.so, the same boundary built for testing on other systems).
//
// Scalars arrive by value, arrays as SAFEARRAY** (by reference). Units and
// meanings are those of include/kelvara/kelvara.h: wavelengths and thicknesses
// in micrometres, temperatures in kelvin, angles in degrees from the normal,
// dopant and free-carrier concentrations in cm^-3, ionisation energies in eV;
// polarization 1 = p, 2 = s, anything else the mean.
//
// Every array is checked before its storage is read: the descriptor must
// exist, hold elements of the right size (4 bytes for material codes, 8 for
// doubles) and at least as many elements, counted over all its dimensions, as
// the call reads. Its lower bounds may be anything; the first element is
// element 0. A call that fails a check computes nothing: it writes NaN into
// the result elements when the result array itself passes, else nothing; the
// hemispherical functions return NaN.
#pragma once

#include <cstdint>

#include "automation_array.h"

// On 32-bit Windows the host calls with the system interfaces' convention
// (arguments pushed right to left, removed by the callee); the exports are
// named undecorated through Kelvara.def. Elsewhere the platform's C convention.
#if defined(_WIN32)
#define KELVARA_HOST_CALL __stdcall
#define KELVARA_HOST_EXPORT
#else
#define KELVARA_HOST_CALL
#define KELVARA_HOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Hemispherical emittance: the directional absorptance (Hemi_*) or 1 - R
// (Hemi_*_opaque) summed over 180 polar angles with weight sin(theta)cos(theta),
// coherent (Hemi_coh*) or on an incoherent substrate (Hemi_incoh*). Doped
// silicon (code 6) is available; the four doping arrays are always passed.
KELVARA_HOST_EXPORT double KELVARA_HOST_CALL Hemi_coh(
    int32_t layer_count, double wavelength, double temperature, SAFEARRAY** material, SAFEARRAY** thickness,
    int32_t polarization, SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration,
    SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration, SAFEARRAY** free_hole_concentration);
KELVARA_HOST_EXPORT double KELVARA_HOST_CALL Hemi_coh_opaque(
    int32_t layer_count, double wavelength, double temperature, SAFEARRAY** material, SAFEARRAY** thickness,
    int32_t polarization, SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration,
    SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration, SAFEARRAY** free_hole_concentration);
KELVARA_HOST_EXPORT double KELVARA_HOST_CALL Hemi_incoh(
    int32_t layer_count, double wavelength, double temperature, SAFEARRAY** material, SAFEARRAY** thickness,
    int32_t polarization, SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration,
    SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration, SAFEARRAY** free_hole_concentration);
KELVARA_HOST_EXPORT double KELVARA_HOST_CALL Hemi_incoh_opaque(
    int32_t layer_count, double wavelength, double temperature, SAFEARRAY** material, SAFEARRAY** thickness,
    int32_t polarization, SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration,
    SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration, SAFEARRAY** free_hole_concentration);

// Electron and hole concentrations (cm^-3) of doped silicon into elements 0
// and 1 of result; dopant concentrations in cm^-3, ionisation energies in eV,
// temperature in kelvin.
KELVARA_HOST_EXPORT void KELVARA_HOST_CALL carrier_concentration(double donor_concentration,
                                                                 double acceptor_concentration, double donor_energy,
                                                                 double acceptor_energy, double temperature,
                                                                 SAFEARRAY** result);

// R, T and A = (1 - R) - T of a stack at one angle into elements 0, 1 and 2 of
// result: coherent (multi_coh_*) or on an incoherent substrate
// (multi_incoh_*); the *_doped forms also know doped silicon (code 6).
KELVARA_HOST_EXPORT void KELVARA_HOST_CALL multi_coh_user(int32_t layer_count, double wavelength, double temperature,
                                                          double angle, SAFEARRAY** material, SAFEARRAY** thickness,
                                                          int32_t polarization, SAFEARRAY** n_coefficients,
                                                          SAFEARRAY** k_coefficients, SAFEARRAY** result);
KELVARA_HOST_EXPORT void KELVARA_HOST_CALL
multi_coh_user_doped(int32_t layer_count, double wavelength, double temperature, double angle, SAFEARRAY** material,
                     SAFEARRAY** thickness, int32_t polarization, SAFEARRAY** n_coefficients,
                     SAFEARRAY** k_coefficients, SAFEARRAY** donor_concentration, SAFEARRAY** acceptor_concentration,
                     SAFEARRAY** free_electron_concentration, SAFEARRAY** free_hole_concentration, SAFEARRAY** result);
KELVARA_HOST_EXPORT void KELVARA_HOST_CALL multi_incoh_user(int32_t layer_count, double wavelength, double temperature,
                                                            double angle, SAFEARRAY** material, SAFEARRAY** thickness,
                                                            int32_t polarization, SAFEARRAY** n_coefficients,
                                                            SAFEARRAY** k_coefficients, SAFEARRAY** result);
KELVARA_HOST_EXPORT void KELVARA_HOST_CALL multi_incoh_user_doped(
    int32_t layer_count, double wavelength, double temperature, double angle, SAFEARRAY** material,
    SAFEARRAY** thickness, int32_t polarization, SAFEARRAY** n_coefficients, SAFEARRAY** k_coefficients,
    SAFEARRAY** donor_concentration, SAFEARRAY** acceptor_concentration, SAFEARRAY** free_electron_concentration,
    SAFEARRAY** free_hole_concentration, SAFEARRAY** result);

}  // extern "C"
