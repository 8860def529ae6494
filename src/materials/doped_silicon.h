// Complex refractive index of doped silicon: an undoped background with Drude
// terms for the free electrons and holes.
#pragma once

#include "complex/complex.h"

namespace kelvara {

// Switch points of the doped-silicon background (µm). They sit a hair above
// those of the undoped model (0.84, 1.2 and 0.9), so that at those round
// wavelengths themselves, and up to the bounds, the background takes the
// lower branch: the short-wavelength n at 0.84 (undoped: the blend), the
// blend at 1.2 (undoped: the dispersion relation) and the short-wavelength
// extinction fit at 0.9 and up to kDopedSiliconKShortEnd inclusive (undoped:
// the band-gap terms). n is held beyond kSiliconNHeldFrom as in the undoped
// model. The doped model has always been evaluated with these bounds; its
// results depend on them at exactly those wavelengths.
inline constexpr double kDopedSiliconNShortEnd = 0.840000001;
inline constexpr double kDopedSiliconNLongStart = 1.2000001;
inline constexpr double kDopedSiliconKShortEnd = 0.90000001;

// SI physical constants of the doped-silicon model, each a coefficient times a
// power of ten formed with the power function at run time.
struct DopedSiliconConstants {
  double hbar;                 // reduced Planck constant, J s
  double light_speed;          // speed of light, m/s
  double boltzmann;            // Boltzmann constant, J/K
  double charge;               // elementary charge, C
  double vacuum_permittivity;  // F/m
  double electron_mass;        // electron conductivity effective mass (0.27 m0), kg
  double hole_mass;            // hole conductivity effective mass (0.37 m0), kg
};

DopedSiliconConstants doped_silicon_constants();

// What the doped-silicon index takes from the wavelength and temperature
// alone, the same for every doped layer of a stack: the angular frequency
// (rad/s), the background permittivity of undoped silicon and the powers of
// T / 300 K that scale the scattering times.
struct DopedSiliconBackground {
  double omega;
  Complex permittivity;
  double electron_lattice_scale;  // (T/300)^-3.8
  double hole_lattice_scale;      // (T/300)^-3.6
  double impurity_scale;          // (T/300)^1.5
};

DopedSiliconBackground doped_silicon_background(double wavelength, double temperature);

// The index of one doping on a background (same units as below).
Complex doped_silicon_index(const DopedSiliconBackground& background, double donor_concentration,
                            double acceptor_concentration, double free_electron_m3, double free_hole_m3);

// wavelength in micrometres, temperature in kelvin, donor and acceptor
// concentrations in cm^-3, free-electron and free-hole concentrations in m^-3.
Complex doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                            double acceptor_concentration, double free_electron_m3, double free_hole_m3);

// The six band-gap absorption thresholds (µm, ascending) of the doped
// model's background, as silicon_absorption_thresholds describes them for
// the undoped model, in this model's constants (they differ from the undoped
// model's by about 1e-7 relative).
void doped_silicon_absorption_thresholds(double temperature, double* out);

}  // namespace kelvara
