// Optical constants of undoped silicon against temperature and wavelength.
//
// Refractive index n: below 0.84 um an empirical formula in photon energy with
// a term linear in the Celsius temperature; from 1.2 um a dispersion relation
// whose coefficients are polynomials in the kelvin temperature, scaled by the
// thermal expansion of the lattice; a linear blend of the two in between.
//
// Extinction coefficient k: below 0.9 um an empirical formula in photon energy
// with an exponential temperature dependence; from 0.9 um the sum of indirect
// (phonon-assisted) band-gap absorption over four phonon branches, absorption
// by thermally generated free carriers, and the tabulated infrared absorption
// bands of the lattice. Absorption coefficients are in cm^-1 and become k
// through k = alpha * lambda / (4 pi).
//
// Units throughout: temperature T in kelvin, vacuum wavelength in micrometres,
// energies in electronvolts; n and k dimensionless.
#include "materials/silicon.h"

#include <cmath>

#include "constants/physical_constants.h"
#include "materials/table.h"

namespace kelvara {

namespace {

using constants::kBoltzmannEvPerKelvin;
using constants::kLightSpeedMicronsPerSecond;
using constants::kPlanckEvSeconds;
// 3.648^2: square of the photon energy (eV) at the pole of the short-wavelength
// formulas for n and k.
constexpr double kPoleEnergySquared = 13.307904;
// 1/(4 pi), for k = alpha * lambda / (4 pi).
constexpr double kInverseFourPi = 0.07957747154594767;
// cm^-1 to um^-1.
constexpr double kPerCentimetreToPerMicron = 1e-4;

// Phonon temperatures (K) of the four branches that assist the indirect
// band-gap transition, in branch order 1..4.
constexpr const double (&kPhononTemperature)[4] = constants::kSiliconPhononTemperature;

// Lattice absorption bands of silicon: extinction coefficient k (dimensionless)
// against vacuum wavelength (um), 5.882 um to 25 um, on a wavenumber grid from
// 1700 cm^-1 down to 400 cm^-1. The strongest band peaks at 16.5 um.
constexpr int32_t kLatticeTableSize = 72;
constexpr double kLatticeWavelength[kLatticeTableSize] = {
    5.882, 6.061, 6.25,  6.452, 6.667, 6.897, 7.143, 7.407, 7.692, 8.0,   8.333, 8.696, 8.85,  8.889, 8.929,
    9.009, 9.091, 9.259, 9.434, 9.615, 9.804, 10.0,  10.2,  10.31, 10.42, 10.53, 10.64, 10.87, 11.11, 11.24,
    11.36, 11.49, 11.63, 11.76, 11.9,  12.05, 12.2,  12.35, 12.5,  12.66, 12.82, 12.99, 13.16, 13.33, 13.51,
    13.7,  13.89, 14.08, 14.29, 14.49, 14.71, 14.93, 15.15, 15.38, 15.63, 15.87, 16.13, 16.39, 16.5,  16.67,
    16.95, 17.24, 17.54, 17.86, 18.52, 19.23, 20.0,  20.83, 21.74, 22.73, 23.81, 25.0,
};
constexpr double kLatticeK[kLatticeTableSize] = {
    4.17e-07, 5.64e-07, 8.46e-07, 1.74e-06, 2.66e-06, 2.45e-05, 1.68e-05, 1.62e-05, 2.49e-05, 1.53e-05, 2.41e-05,
    5.13e-05, 7.11e-05, 6.44e-05, 8.38e-05, 8.46e-05, 5.49e-05, 4.72e-05, 3.75e-05, 3.67e-05, 4.84e-05, 6.76e-05,
    0.000109, 0.000122, 0.000124, 0.000122, 0.000127, 0.000166, 0.000202, 0.000208, 0.000202, 0.000201, 0.000173,
    0.000153, 0.000144, 0.000177, 0.000206, 0.000197, 0.000177, 0.000207, 0.000214, 0.000227, 0.000239, 0.000259,
    0.000312, 0.000303, 0.000221, 0.000157, 0.000102, 0.000112, 0.000125, 0.000124, 0.000141, 0.000152, 0.000164,
    0.000505, 0.000963, 0.00111,  0.00125,  0.000716, 0.000418, 0.000365, 0.000415, 0.000384, 0.00034,  0.000318,
    0.000286, 0.000222, 0.000156, 0.000127, 0.000106, 9.15e-05,
};

static_assert(strictly_ascending(kLatticeWavelength, kLatticeTableSize), "lattice table out of order");

// Photon frequency nu = c / lambda in Hz, wavelength in um.
double photon_frequency(double wavelength) { return kLightSpeedMicronsPerSecond / wavelength; }

// Photon energy E = h nu in eV.
double photon_energy(double frequency) { return kPlanckEvSeconds * frequency; }

// E^2 in eV^2, formed as nu nu h h.
double photon_energy_squared(double frequency) { return frequency * frequency * kPlanckEvSeconds * kPlanckEvSeconds; }

// Band gap of silicon (eV) against temperature (K), as used by the absorption edge.
double absorption_band_gap(double temperature) {
  return 1.155 - 4.73e-4 * temperature * temperature / (temperature + 635.0);
}

// Indirect band-gap absorption coefficient alpha_gap (cm^-1) at photon energy E
// (eV): for each phonon branch the phonon-absorption process (threshold
// E_g - eps_i, weighted by the phonon occupation 1/(e^(theta/T) - 1)) and, for
// branches 1 and 2, the phonon-emission process (threshold E_g + eps_i,
// weighted by 1/(1 - e^(-theta/T))). The four quotients theta/T are formed
// first and the six exponentials taken one after another, so that none waits
// on the divisions of another term; -theta/T is the negated quotient (a sign
// change is exact, so it equals (-theta)/T).
double band_gap_absorption(double temperature, double energy) {
  const double gap = absorption_band_gap(temperature);
  const double ratio1 = kPhononTemperature[0] / temperature;
  const double ratio2 = kPhononTemperature[1] / temperature;
  const double ratio3 = kPhononTemperature[2] / temperature;
  const double ratio4 = kPhononTemperature[3] / temperature;
  const double up1 = std::exp(ratio1);
  const double down1 = std::exp(-ratio1);
  const double up2 = std::exp(ratio2);
  const double down2 = std::exp(-ratio2);
  const double up3 = std::exp(ratio3);
  const double up4 = std::exp(ratio4);
  const double eps1 = kBoltzmannEvPerKelvin * kPhononTemperature[0];
  const double eps2 = kBoltzmannEvPerKelvin * kPhononTemperature[1];
  const double eps3 = kBoltzmannEvPerKelvin * kPhononTemperature[2];
  const double eps4 = kBoltzmannEvPerKelvin * kPhononTemperature[3];
  const double absorption1 = phonon_absorption_1(energy - gap + eps1) / ((up1 - 1.0) * energy);
  const double emission1 = phonon_absorption_1(energy - gap - eps1) / ((1.0 - down1) * energy);
  const double absorption2 = phonon_absorption_2(energy - gap + eps2) / ((up2 - 1.0) * energy);
  const double emission2 = phonon_absorption_2(energy - gap - eps2) / ((1.0 - down2) * energy);
  const double absorption3 = phonon_absorption_3(energy - gap + eps3) / ((up3 - 1.0) * energy);
  const double absorption4 = phonon_absorption_4(energy - gap + eps4) / ((up4 - 1.0) * energy);
  double alpha_gap = 0.0;
  alpha_gap = alpha_gap + (emission1 + absorption1);
  alpha_gap = alpha_gap + (emission2 + absorption2);
  alpha_gap = alpha_gap + absorption3;
  alpha_gap = alpha_gap + absorption4;
  return alpha_gap;
}

// Photon wavelength (um) of a photon energy (eV): lambda = h c / E; +inf
// for an energy that is not positive.
double wavelength_of_energy(double energy) {
  return energy > 0.0 ? kPlanckEvSeconds * kLightSpeedMicronsPerSecond / energy : (energy <= 0.0 ? HUGE_VAL : energy);
}

// Absorption by thermally generated free carriers (cm^-1), wavelength in um.
double free_carrier_absorption(double temperature, double wavelength) {
  return 4.15e-5 * std::pow(wavelength, 1.51) * std::pow(temperature, 2.95) * std::exp(-7000.0 / temperature);
}

}  // namespace

void silicon_absorption_thresholds(double temperature, double* out) {
  const double gap = absorption_band_gap(temperature);
  const double eps1 = kBoltzmannEvPerKelvin * kPhononTemperature[0];
  const double eps2 = kBoltzmannEvPerKelvin * kPhononTemperature[1];
  const double eps3 = kBoltzmannEvPerKelvin * kPhononTemperature[2];
  const double eps4 = kBoltzmannEvPerKelvin * kPhononTemperature[3];
  // Highest threshold energy first: the shortest wavelength.
  out[0] = wavelength_of_energy(gap + eps2);  // phonon emission, branch 2
  out[1] = wavelength_of_energy(gap + eps1);  // phonon emission, branch 1
  out[2] = wavelength_of_energy(gap - eps1);  // phonon absorption, branches 1..4
  out[3] = wavelength_of_energy(gap - eps2);
  out[4] = wavelength_of_energy(gap - eps3);
  out[5] = wavelength_of_energy(gap - eps4);
}

namespace {

// Short-wavelength n from d = 3.648^2 - E^2 (eV^2).
double n_short_of(double temperature, double d) {
  const double n0 = std::sqrt(4.565 + 97.3 / d);
  // Temperature coefficient dn/dT in 1/K.
  const double beta = 1e-4 * (53.94 / d - 1.864);
  return n0 + beta * (temperature - 273.15);
}

double blend_of(double wavelength, double n_long, double n_short) {
  // 2.7777777777777777 = 1 / 0.36, the reciprocal of the width of the blend.
  return (n_long * (wavelength - kSiliconNShortEnd) + n_short * (kSiliconNLongStart - wavelength)) * 2.7777777777777777;
}

// Pole distance d = 3.648^2 - E^2 (eV^2) of both short-wavelength formulas.
double pole_distance(double frequency) { return kPoleEnergySquared - photon_energy_squared(frequency); }

}  // namespace

double silicon_n_short(double temperature, double wavelength) {
  return n_short_of(temperature, pole_distance(photon_frequency(wavelength)));
}

double silicon_n_long(double temperature, double wavelength) {
  const double t = temperature;
  // Relative change of the lattice length, close to zero near room temperature.
  const double expansion = (1.934e-9 * t + 1.887e-6) * t - 7.1e-4 - 4.544e-13 * t * t * t;
  const double length_factor = std::exp(-3.0 * expansion);
  const double a = (7.3835e-8 * t + 4.3977e-4) * t + 0.8948;
  const double epsilon = (1.705e-6 * t + 2.7739e-4) * t + 11.4445 - 8.1347e-10 * t * t * t;
  return std::sqrt(epsilon + (length_factor / wavelength / wavelength) * a);
}

double silicon_n_blend(double temperature, double wavelength) {
  const double n_long = silicon_n_long(temperature, wavelength);
  const double n_short = silicon_n_short(temperature, wavelength);
  return blend_of(wavelength, n_long, n_short);
}

double silicon_n(double temperature, double wavelength) {
  if (wavelength < kSiliconNShortEnd) return silicon_n_short(temperature, wavelength);
  if (wavelength >= kSiliconNLongStart) {
    // Beyond 14 um the dispersion formula is held at its 14 um value.
    if (wavelength >= kSiliconNHeldFrom) return silicon_n_long(temperature, kSiliconNHeldFrom);
    return silicon_n_long(temperature, wavelength);
  }
  return silicon_n_blend(temperature, wavelength);
}

double silicon_lattice_k(double wavelength) {
  const int32_t segment = table_segment(wavelength, kLatticeWavelength, kLatticeTableSize);
  return table_interpolate(wavelength, kLatticeWavelength, kLatticeK, segment, kLatticeTableSize);
}

TableSpan silicon_lattice_span() { return TableSpan{kLatticeWavelength[0], kLatticeWavelength[kLatticeTableSize - 1]}; }

TableRows silicon_lattice_table() { return TableRows{kLatticeWavelength, kLatticeK, kLatticeTableSize}; }

namespace {

// Short-wavelength k: empirical fit in photon energy E (eV), d as above.
double k_short_of(double temperature, double energy, double d) {
  const double k0 = std::exp(-3.1893 + 7.946 / d) - 0.0805;
  const double t0 = 369.9 - std::exp(-12.92 + 5.509 * energy);
  return k0 * std::exp((temperature - 273.15) / t0);
}

// From kSiliconKShortEnd: band-gap and free-carrier absorption plus the lattice bands.
double k_long_of(double temperature, double wavelength, double energy) {
  const double alpha_gap = band_gap_absorption(temperature, energy);
  const double alpha_fc = free_carrier_absorption(temperature, wavelength);
  return silicon_lattice_k(wavelength) +
         (alpha_fc + alpha_gap) * kPerCentimetreToPerMicron * wavelength * kInverseFourPi;
}

}  // namespace

double silicon_k(double temperature, double wavelength) {
  const double frequency = photon_frequency(wavelength);
  const double energy = photon_energy(frequency);
  // Above the direct absorption edge region: empirical fit in photon energy.
  if (wavelength < kSiliconKShortEnd) return k_short_of(temperature, energy, pole_distance(frequency));
  return k_long_of(temperature, wavelength, energy);
}

void silicon_n_k(double temperature, double wavelength, double* n, double* k) {
  // The photon frequency, its energy and the pole distance d serve both
  // constants (below 0.9 um both short-wavelength formulas take the same d).
  const double frequency = photon_frequency(wavelength);
  const double energy = photon_energy(frequency);
  const double d = pole_distance(frequency);
  if (wavelength < kSiliconNShortEnd) {
    *n = n_short_of(temperature, d);
  } else if (wavelength >= kSiliconNLongStart) {
    // Beyond 14 um the dispersion formula is held at its 14 um value.
    *n = silicon_n_long(temperature, wavelength >= kSiliconNHeldFrom ? kSiliconNHeldFrom : wavelength);
  } else {
    *n = blend_of(wavelength, silicon_n_long(temperature, wavelength), n_short_of(temperature, d));
  }
  *k = wavelength < kSiliconKShortEnd ? k_short_of(temperature, energy, d) : k_long_of(temperature, wavelength, energy);
}

}  // namespace kelvara
