// Optical constants of undoped silicon: temperature T in kelvin, vacuum
// wavelength lambda in micrometres, n and k dimensionless.
#pragma once

#include "materials/table.h"

namespace kelvara {

double silicon_n(double temperature, double wavelength);
double silicon_n_short(double temperature, double wavelength);
double silicon_n_blend(double temperature, double wavelength);
double silicon_n_long(double temperature, double wavelength);

double silicon_k(double temperature, double wavelength);
double silicon_lattice_k(double wavelength);
// Wavelength span of the lattice absorption table (0 outside it).
TableSpan silicon_lattice_span();

// Band-gap absorption of one phonon branch; x is the photon energy's excess
// over the threshold in eV, the result in cm^-1 eV.
double phonon_absorption_1(double x);
double phonon_absorption_2(double x);
double phonon_absorption_3(double x);
double phonon_absorption_4(double x);

}  // namespace kelvara
