// Planck's law of blackbody radiation in Kelvara's units: wavelength in µm,
// temperature in K, spectral radiance in W m^-2 sr^-1 µm^-1.
//
// Constants: the 2018 CODATA recommended values (E. Tiesinga, P. J. Mohr,
// D. B. Newell, B. N. Taylor, Rev. Mod. Phys. 93, 025010 (2021)), where the
// Planck constant h, the speed of light c and the Boltzmann constant k_B are
// exact by the definition of the SI (2019). The radiation constants derived
// from them:
//   c1L = 2 h c^2            first radiation constant for spectral radiance
//   c2  = h c / k_B          second radiation constant
//   sigma = 2 pi^5 k_B^4 / (15 h^3 c^2)   Stefan-Boltzmann constant
#pragma once

namespace kelvara::frontend::planck {

inline constexpr double kPlanck = 6.62607015e-34;     // h, J s (exact)
inline constexpr double kSpeedOfLight = 299792458.0;  // c, m/s (exact)
inline constexpr double kBoltzmann = 1.380649e-23;    // k_B, J/K (exact)

// 2 h c^2 in W µm^4 m^-2 sr^-1 (2 h c^2 in W m^2 sr^-1 times 1e24 µm^4/m^4).
double first_radiation_constant();
// h c / k_B in µm K.
double second_radiation_constant();
// Stefan-Boltzmann constant, W m^-2 K^-4.
double stefan_boltzmann();

// Spectral radiance of a blackbody, B(lambda, T) = c1L / lambda^5 /
// (exp(c2 / (lambda T)) - 1), in W m^-2 sr^-1 µm^-1. 0 where the exponential
// overflows (short wavelengths, low temperatures).
double spectral_radiance(double wavelength_um, double temperature_k);

// dB/dT, W m^-2 sr^-1 µm^-1 K^-1.
double spectral_radiance_derivative(double wavelength_um, double temperature_k);

// Radiance of the whole spectrum, sigma T^4 / pi, W m^-2 sr^-1.
double total_radiance(double temperature_k);

// Fraction F(0 -> lambda T) of the blackbody power emitted below the
// wavelength lambda at temperature T, as a function of the product lambda*T
// in µm K (0 for lambda*T <= 0, 1 at infinity). Accurate to about 1e-15.
//   With x = c2/(lambda T): F = (15/pi^4) * sum_{n>=1} exp(-n x)/n *
//   (x^3 + 3x^2/n + 6x/n^2 + 6/n^3) for x >= 2 (the series of W. H. Chang and
//   S. L. Rhee, Int. Comm. Heat Mass Transfer 11, 451 (1984); also in
//   R. Siegel and J. R. Howell, Thermal Radiation Heat Transfer), and
//   F = 1 - (15/pi^4) * sum_{m>=0} b_m x^(m+3)/(m+3) for x < 2, where b_m are
//   the coefficients of t/(e^t - 1) = sum b_m t^m (Bernoulli numbers over m!).
double band_fraction(double wavelength_temperature_umk);

// Radiance between two wavelengths (µm), sigma T^4/pi * (F(l2 T) - F(l1 T)),
// W m^-2 sr^-1. Negative when l2 < l1.
double band_radiance(double low_um, double high_um, double temperature_k);

}  // namespace kelvara::frontend::planck
