// Complex refractive index of doped silicon: an undoped background with Drude
// terms for the free electrons and holes.
#pragma once

#include "complex/complex.h"

namespace kelvara {

// wavelength in micrometres, temperature in kelvin, donor and acceptor
// concentrations in cm^-3, free-electron and free-hole concentrations in m^-3.
Complex doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                            double acceptor_concentration, double free_electron_m3, double free_hole_m3);

}  // namespace kelvara
