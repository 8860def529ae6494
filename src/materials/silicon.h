// Optical constants of undoped silicon: temperature T in kelvin, vacuum
// wavelength lambda in micrometres, n and k dimensionless.
#pragma once

#include <cmath>

#include "materials/table.h"

namespace kelvara {

// Switch points of the silicon model (µm). n: the short-wavelength formula
// below kSiliconNShortEnd, a linear blend of it and the dispersion relation up
// to kSiliconNLongStart, the dispersion relation from there, held at its value
// at kSiliconNHeldFrom beyond. k: the short-wavelength fit below
// kSiliconKShortEnd, the band-gap, free-carrier and lattice terms from there.
inline constexpr double kSiliconNShortEnd = 0.84;
inline constexpr double kSiliconNLongStart = 1.2;
inline constexpr double kSiliconNHeldFrom = 14.0;
inline constexpr double kSiliconKShortEnd = 0.9;
// Shortest wavelength (µm) the model describes: its short-wavelength formulas
// have a pole at 3.648 eV (0.34 µm) and give non-physical n and k near it.
inline constexpr double kSiliconShortestUm = 0.4;

double silicon_n(double temperature, double wavelength);
double silicon_n_short(double temperature, double wavelength);
double silicon_n_blend(double temperature, double wavelength);
double silicon_n_long(double temperature, double wavelength);

double silicon_k(double temperature, double wavelength);
// Both constants at once, the same bits as silicon_n and silicon_k: the photon
// frequency both take is formed once.
void silicon_n_k(double temperature, double wavelength, double* n, double* k);
double silicon_lattice_k(double wavelength);
// Wavelength span of the lattice absorption table (0 outside it).
TableSpan silicon_lattice_span();
// The lattice absorption table itself (k against wavelength).
TableRows silicon_lattice_table();

// Silicon's indirect band-gap absorption sets in at six photon energies that
// move with temperature as the band gap E_g(T) does: E_g - eps_i (a phonon of
// branch i = 1..4 absorbed) and E_g + eps_i (one of branch 1 or 2 emitted),
// eps_i = k_B theta_i. At each, k gains a term rising as the square root
// (branches 1, 2) or the square (3, 4) of the excess energy: a kink or a
// near-vertical rise of k. Writes the six threshold wavelengths (µm),
// ascending (E_g + eps_2 first), to out[0..5]; the band gap and phonon
// energies are those silicon_k uses (band_gap_absorption in silicon.cpp).
// A threshold energy that is not positive (the gap law extrapolated to
// several thousand kelvin) gives +inf; a temperature that is NaN gives NaN.
inline constexpr int32_t kSiliconAbsorptionThresholds = 6;
void silicon_absorption_thresholds(double temperature, double* out);

// Band-gap absorption of one phonon branch; x is the photon energy's excess
// over the threshold in eV, the result in cm^-1 eV.
// Defined here so that both silicon models can inline them.
inline double phonon_absorption_1(double x) {
  if (x >= 0.0055) return 0.504 * std::sqrt(x) + 392.0 * (x - 0.0055) * (x - 0.0055);
  if (x >= 0.0) return 0.504 * std::sqrt(x);
  return 0.0;  // below threshold (or NaN): no absorption
}

inline double phonon_absorption_2(double x) {
  if (x >= 0.0055) return 18.08 * std::sqrt(x) + 5760.0 * (x - 0.0055) * (x - 0.0055);
  if (x >= 0.0) return 18.08 * std::sqrt(x);
  return 0.0;
}

inline double phonon_absorption_3(double x) {
  if (x >= 0.0) return 536.0 * x * x;
  return 0.0;
}

inline double phonon_absorption_4(double x) {
  if (x >= 0.0) return 988.0 * x * x;
  return 0.0;
}

}  // namespace kelvara
