// Complex refractive index of doped silicon: an undoped background with Drude
// terms for the free electrons and holes.
#pragma once

#include "complex/complex.h"

namespace kelvara {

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

// wavelength in micrometres, temperature in kelvin, donor and acceptor
// concentrations in cm^-3, free-electron and free-hole concentrations in m^-3.
Complex doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                            double acceptor_concentration, double free_electron_m3, double free_hole_m3);

}  // namespace kelvara
