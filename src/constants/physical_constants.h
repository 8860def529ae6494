// Physical constants of the models, each in one place with its source.
//
// Values are the CODATA recommended values the models were fitted with
// (2002 adjustment; the reduced Planck constant from the 1998 one) in the unit
// each model computes in. Some are formed at run time as a coefficient times
// std::pow(10, n) rather than written as one literal: the product rounds
// differently from the literal, and the models' results are defined with that
// product, so the form is kept with the value.
#pragma once

#include <cmath>

namespace kelvara::constants {

// Boltzmann constant, eV/K (CODATA 2002), and its reciprocal, K/eV, as the
// carrier statistics use them.
constexpr double kBoltzmannEvPerKelvin = 8.617343e-05;
constexpr double kKelvinPerEv = 11604.505008098204;
// Elementary charge, C (CODATA 2002).
constexpr double kElementaryCharge = 1.60217653e-19;
// Planck constant, eV s (CODATA 2002).
constexpr double kPlanckEvSeconds = 4.13566743e-15;
// Speed of light in vacuum (exact by definition of the metre), um/s, as a
// literal (the undoped silicon model) ...
constexpr double kLightSpeedMicronsPerSecond = 2997924.58e8;
// ... and as the coherent solver forms it, um/s ...
inline double light_speed_microns_per_second() { return 2997924.58 * std::pow(10.0, 8.0); }
// ... and as the doped-silicon model forms it, m/s.
inline double light_speed_metres_per_second() { return 2.99792458 * std::pow(10.0, 8.0); }
// Magnetic constant mu0 = 4 pi 1e-7 N/A^2 (exact before the 2019 SI).
inline double magnetic_constant() { return 12.566370614359172 * std::pow(10.0, -7.0); }
// SI constants of the doped-silicon model: reduced Planck constant, J s
// (CODATA 1998); Boltzmann constant, J/K; elementary charge, C; vacuum
// permittivity, F/m (CODATA 2002).
inline double reduced_planck_joule_seconds() { return 1.054571596 * std::pow(10.0, -34.0); }
inline double boltzmann_joules_per_kelvin() { return 1.3806505 * std::pow(10.0, -23.0); }
inline double elementary_charge_coulombs() { return 1.60217653 * std::pow(10.0, -19.0); }
inline double vacuum_permittivity() { return 8.854187817 * std::pow(10.0, -12.0); }

// Phonon temperatures (K) of the four phonon branches that assist silicon's
// indirect band-gap absorption (branch order 1..4), shared by the undoped and
// doped silicon models.
constexpr double kSiliconPhononTemperature[4] = {212.0, 670.0, 1050.0, 1420.0};

}  // namespace kelvara::constants
