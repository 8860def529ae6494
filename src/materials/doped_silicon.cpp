// Complex refractive index of doped silicon.
//
// The background dielectric function of undoped silicon (its index n and its
// extinction without the free-carrier absorption, which the Drude terms
// replace) minus one Drude term for the free electrons and one for the free
// holes; the index is the square root with non-negative imaginary part. The
// free-carrier concentrations set the plasma frequencies; the dopant
// concentrations set the 300 K mobilities, hence the scattering times, which
// are scaled to temperature T by Matthiessen's rule with separate lattice and
// impurity parts.
//
// Units: wavelength in um, temperature in K, dopant concentrations in cm^-3,
// free-carrier concentrations in m^-3, everything else SI (angular frequency in
// rad/s, times in s, masses in kg).
#include "materials/doped_silicon.h"

#include <cmath>

#include "constants/physical_constants.h"
#include "materials/silicon.h"

namespace kelvara {

DopedSiliconConstants doped_silicon_constants() {
  DopedSiliconConstants c;
  c.hbar = constants::reduced_planck_joule_seconds();
  c.light_speed = constants::light_speed_metres_per_second();
  c.boltzmann = constants::boltzmann_joules_per_kelvin();
  c.charge = constants::elementary_charge_coulombs();
  c.vacuum_permittivity = constants::vacuum_permittivity();
  c.electron_mass = 2.459533302 * std::pow(10.0, -31.0);
  c.hole_mass = 3.370471562 * std::pow(10.0, -31.0);
  return c;
}

namespace {

// Phonon temperatures (K) of the four branches of indirect band-gap absorption.
constexpr double kTheta1 = constants::kSiliconPhononTemperature[0];
constexpr double kTheta2 = constants::kSiliconPhononTemperature[1];
constexpr double kTheta3 = constants::kSiliconPhononTemperature[2];
constexpr double kTheta4 = constants::kSiliconPhononTemperature[3];

// Angular frequency (rad/s) of light of vacuum wavelength lambda (um).
double angular_frequency(const DopedSiliconConstants& c, double wavelength) {
  return ((1e6 * c.light_speed) * 6.283185307179586) / wavelength;
}

// Background refractive index of undoped silicon, with the doped model's own
// switch points (doped_silicon.h); beyond 14 um the dispersion formula is held
// at its 14 um value.
double background_n(double temperature, double wavelength) {
  if (wavelength < kDopedSiliconNShortEnd) return silicon_n_short(temperature, wavelength);
  if (wavelength < kDopedSiliconNLongStart) return silicon_n_blend(temperature, wavelength);
  if (wavelength < kSiliconNHeldFrom) return silicon_n_long(temperature, wavelength);
  return silicon_n_long(temperature, kSiliconNHeldFrom);
}

// Indirect band-gap absorption coefficient (cm^-1) with photon energy hbar
// omega / q in eV: phonon-emission terms of branches 2 and 1, then
// phonon-absorption terms of branches 4, 3, 2, 1.
// Band gap (eV) against temperature (K), the law of the undoped model in
// this model's order of operations.
double band_gap(double t) { return 1.155 - ((1e-4 * t) * t * 4.73) / (t + 635.0); }

// Energy (eV) of a phonon of temperature theta (K).
double phonon_energy(const DopedSiliconConstants& c, double theta) { return (c.boltzmann * theta) / c.charge; }

double band_gap_absorption(const DopedSiliconConstants& c, double temperature, double omega) {
  const double t = temperature;
  const double gap = band_gap(t);                           // eV
  const double excess = (omega * c.hbar) / c.charge - gap;  // E - E_g, eV
  const double eps1 = phonon_energy(c, kTheta1);
  const double eps2 = phonon_energy(c, kTheta2);
  const double eps3 = phonon_energy(c, kTheta3);
  const double eps4 = phonon_energy(c, kTheta4);
  // Each term is a(x) / (occupation factor * photon energy in eV).
  const double e2 = (phonon_absorption_2(excess - eps2) * c.charge) / (((1.0 - std::exp(-670.0 / t)) * omega) * c.hbar);
  const double e1 = (phonon_absorption_1(excess - eps1) * c.charge) / (((1.0 - std::exp(-212.0 / t)) * omega) * c.hbar);
  const double t4 = (phonon_absorption_4(excess + eps4) * c.charge) / (((std::exp(1420.0 / t) - 1.0) * omega) * c.hbar);
  const double t3 = (phonon_absorption_3(excess + eps3) * c.charge) / (((std::exp(1050.0 / t) - 1.0) * omega) * c.hbar);
  const double t2 = (phonon_absorption_2(excess + eps2) * c.charge) / (((std::exp(670.0 / t) - 1.0) * omega) * c.hbar);
  const double t1 = (phonon_absorption_1(excess + eps1) * c.charge) / (((std::exp(212.0 / t) - 1.0) * omega) * c.hbar);
  return ((((e2 + e1) + t4) + t3) + t2) + t1;
}

// Background extinction coefficient of undoped silicon without free-carrier
// absorption: band-gap absorption above the bound just over 0.9 um, the
// empirical short-wavelength fit at and below it, plus the lattice bands.
double background_k(const DopedSiliconConstants& c, double temperature, double wavelength, double omega) {
  double k;
  if (wavelength > kDopedSiliconKShortEnd) {
    const double alpha = band_gap_absorption(c, temperature, omega);
    // alpha lambda / (4 pi), with 100 turning cm^-1 into m^-1.
    k = ((alpha * c.light_speed) * 100.0) / (omega + omega);
  } else {
    const double energy_squared = (((omega * omega) * c.hbar) * c.hbar) / (c.charge * c.charge);  // eV^2
    const double scaled_energy = ((omega * c.hbar) * 5.509) / c.charge;                           // 5.509 E
    k = (std::exp(7.946 / (13.307904 - energy_squared) - 3.1893) - 0.0805) *
        std::exp((temperature - 273.15) / (369.9 - std::exp(scaled_energy - 12.92)));
  }
  return silicon_lattice_k(wavelength) + k;
}

// Mobilities at 300 K (cm^2/(V s)) limited by lattice and ionised-impurity
// scattering; reference concentrations 1.3e17 (donors) and 1.9e17 (acceptors)
// cm^-3 enter as their reciprocals.
double electron_mobility_300k(double donor_concentration) {
  return 1268.0 / (std::pow(donor_concentration * 7.692307692307692e-18, 0.91) + 1.0) + 92.0;
}

double hole_mobility_300k(double acceptor_concentration) {
  return 447.3 / (std::pow(acceptor_concentration * 5.2631578947368424e-18, 0.76) + 1.0) + 47.7;
}

// Momentum relaxation time (s) of a carrier of mobility mu (cm^2/(V s)) and
// effective mass m (kg); 0.0001 turns cm^2 into m^2.
double scattering_time(const DopedSiliconConstants& c, double mobility, double mass) {
  return ((mobility * mass) / c.charge) * 0.0001;
}

// Scattering time at temperature T from its values at 300 K: the total and
// the lattice-limited one. The impurity-limited part (Matthiessen's rule at
// 300 K) scales as (T/300)^1.5 (impurity_scale), the lattice part as
// (T/300)^lattice_exponent (lattice_scale); the two recombine by Matthiessen's
// rule.
double scattering_time_at(double lattice_scale, double impurity_scale, double total_300k, double lattice_300k) {
  const double lattice = lattice_scale * lattice_300k;
  const double impurity_300k = (lattice_300k * total_300k) / (lattice_300k - total_300k);
  const double impurity = impurity_scale * impurity_300k;
  return (impurity * lattice) / (impurity + lattice);
}

// Drude susceptibility term W / (omega^2 + i omega / tau) of free carriers of
// concentration n (m^-3) and mass m, W = q^2 n / (eps0 m) the squared plasma
// frequency.
Complex drude_term(const DopedSiliconConstants& c, double omega, double concentration, double mass, double tau) {
  const double weight = ((c.charge * c.charge) * concentration) / (c.vacuum_permittivity * mass);
  const Complex denominator = omega * omega + (Complex(0.0, 1.0) * omega) / tau;
  return weight / denominator;
}

}  // namespace

DopedSiliconBackground doped_silicon_background(double wavelength, double temperature) {
  const DopedSiliconConstants c = doped_silicon_constants();
  DopedSiliconBackground b;
  b.omega = angular_frequency(c, wavelength);
  const double n = background_n(temperature, wavelength);
  const double k = background_k(c, temperature, wavelength, b.omega);
  b.permittivity = Complex(n, k) * Complex(n, k);
  const double relative_temperature = temperature * 0.0033333333333333335;  // T / 300 K
  b.electron_lattice_scale = std::pow(relative_temperature, -3.8);
  b.hole_lattice_scale = std::pow(relative_temperature, -3.6);
  b.impurity_scale = std::pow(relative_temperature, 1.5);
  return b;
}

Complex doped_silicon_index(const DopedSiliconBackground& b, double donor_concentration, double acceptor_concentration,
                            double free_electron_m3, double free_hole_m3) {
  const DopedSiliconConstants c = doped_silicon_constants();
  const double mu_e = electron_mobility_300k(donor_concentration);
  const double mu_h = hole_mobility_300k(acceptor_concentration);
  const double tau_e_300 = scattering_time(c, mu_e, c.electron_mass);
  const double tau_h_300 = scattering_time(c, mu_h, c.hole_mass);
  // Lattice-limited mobilities at 300 K: 1451 (electrons), 502 (holes) cm^2/(V s).
  const double tau_e_lattice_300 = scattering_time(c, 1451.0, c.electron_mass);
  const double tau_h_lattice_300 = scattering_time(c, 502.0, c.hole_mass);

  const double tau_e = scattering_time_at(b.electron_lattice_scale, b.impurity_scale, tau_e_300, tau_e_lattice_300);
  const double tau_h = scattering_time_at(b.hole_lattice_scale, b.impurity_scale, tau_h_300, tau_h_lattice_300);

  const Complex drude_e = drude_term(c, b.omega, free_electron_m3, c.electron_mass, tau_e);
  const Complex drude_h = drude_term(c, b.omega, free_hole_m3, c.hole_mass, tau_h);
  const Complex permittivity = (b.permittivity - drude_e) - drude_h;
  return sqrt(permittivity);
}

Complex doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                            double acceptor_concentration, double free_electron_m3, double free_hole_m3) {
  return doped_silicon_index(doped_silicon_background(wavelength, temperature), donor_concentration,
                             acceptor_concentration, free_electron_m3, free_hole_m3);
}

void doped_silicon_absorption_thresholds(double temperature, double* out) {
  const DopedSiliconConstants c = doped_silicon_constants();
  const double gap = band_gap(temperature);
  // Photon energy E (eV) to wavelength (um): omega = E q / hbar, lambda = 2 pi c / omega.
  const auto wavelength = [&](double energy) {
    return energy > 0.0 ? ((1e6 * c.light_speed) * 6.283185307179586) / ((energy * c.charge) / c.hbar)
                        : (energy <= 0.0 ? HUGE_VAL : energy);
  };
  out[0] = wavelength(gap + phonon_energy(c, kTheta2));  // phonon emission, branch 2
  out[1] = wavelength(gap + phonon_energy(c, kTheta1));  // phonon emission, branch 1
  out[2] = wavelength(gap - phonon_energy(c, kTheta1));  // phonon absorption, branches 1..4
  out[3] = wavelength(gap - phonon_energy(c, kTheta2));
  out[4] = wavelength(gap - phonon_energy(c, kTheta3));
  out[5] = wavelength(gap - phonon_energy(c, kTheta4));
}

}  // namespace kelvara
