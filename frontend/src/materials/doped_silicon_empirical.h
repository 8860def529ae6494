// Doped silicon with an empirical free-carrier absorption: the undoped silicon
// model plus the absorption and index change of the carriers the dopants add,
// from power-law fits to measured absorption spectra of doped silicon at room
// temperature. See doped_silicon_empirical.cpp for the model and its sources.
//
// Units: wavelength in µm, temperature in K, concentrations in cm^-3,
// absorption coefficients in cm^-1.
#pragma once

#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// The name a stack layer gives for this model, and its short alias.
inline constexpr const char* kEmpiricalDopedSiliconName = "doped-silicon-empirical";
inline constexpr const char* kEmpiricalDopedSiliconAlias = "doped-si-empirical";
// True when `name` (any case, '_' for '-') names this model.
bool is_empirical_doped_silicon(std::string_view name);

// Wavelengths (µm) at which the fits were made; outside them the end fit is
// continued with the Drude wavelength dependence (lambda^2).
inline constexpr double kEmpiricalFitShortEnd = 1.3;
inline constexpr double kEmpiricalFitLongEnd = 14.0;

// Absorption coefficient (cm^-1) of free electrons / free holes of
// concentration (cm^-3) at a wavelength (µm), at room temperature.
double electron_absorption(double wavelength_um, double electrons_cm3);
double hole_absorption(double wavelength_um, double holes_cm3);
// Decrease of the refractive index (positive) caused by free electrons / holes.
double electron_index_decrease(double wavelength_um, double electrons_cm3);
double hole_index_decrease(double wavelength_um, double holes_cm3);

// n + ik of silicon with these dopants at a wavelength (µm) and temperature (K).
Nk empirical_doped_silicon_nk(const Doping& doping, double wavelength_um, double temperature_k);

// The model as a data material (evaluated at each point) for a stack layer.
OpticalDataPtr empirical_doped_silicon_data(const Doping& doping);

}  // namespace kelvara::frontend
