// Doped silicon with an empirical free-carrier absorption.
//
// n + ik = (n_Si - dn_e - dn_h) + i (k_Si + lambda / (4 pi) (alpha_e + alpha_h))
//
// n_Si, k_Si: the built-in undoped silicon model at the wavelength and
//   temperature. Its k holds the absorption of the thermally generated
//   electron-hole pairs (a fit in wavelength and temperature used for silicon
//   wafers in rapid thermal processing), so the intrinsic carriers n_i(T) are
//   counted there and not again below.
// alpha_e, alpha_h (cm^-1) and dn_e, dn_h: the power-law fits of
//   M. Nedeljkovic, R. Soref, G. Z. Mashanovich, "Free-carrier electrorefraction
//   and electroabsorption modulation predictions for silicon over the 1-14 um
//   infrared wavelength range", IEEE Photonics Journal 3 (6), 1171-1180 (2011):
//     alpha_e = a N_e^b,  alpha_h = c N_h^d,  dn_e = p N_e^q,  dn_h = r N_h^s,
//   with N in cm^-3, fitted at room temperature to measured absorption spectra
//   of n- and p-type silicon (their Kramers-Kronig transform for dn) at 1.3,
//   1.55 and 2-14 um in steps of 0.5 um, over about 1e17-1e20 cm^-3. The
//   coefficient table is the paper's as transcribed in the public tidy3d
//   source (class NedeljkovicSorefMashanovich); it reproduces the evaluated
//   values kept with the project's reference data.
// N_e, N_h: the carriers in excess of the intrinsic concentration,
//   max(n - n_i, 0) and max(p - n_i, 0), with n and p the free carriers of the
//   layer (given, or from the carrier statistics at T) and n_i the carrier
//   statistics of undoped silicon at T.
//
// Between the fit wavelengths the fits are interpolated linearly in
// log(value) against log(wavelength); outside 1.3-14 um the end fit is
// continued as lambda^2 (the Drude dependence). The fits carry no temperature
// dependence: the cross-sections stay at their room-temperature values at every
// temperature, while the carriers follow T.
//
// Units: wavelength in µm, temperature in K, concentrations in cm^-3,
// absorption coefficients in cm^-1.
#include "materials/doped_silicon_empirical.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>

#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/kelvara.h"

namespace kelvara::frontend {

namespace {

constexpr std::size_t kNodes = 27;

// Fit wavelengths (µm): 1.3, 1.55, then 2.0 to 14.0 in steps of 0.5.
constexpr std::array<double, kNodes> kWavelength{1.3,  1.55, 2.0,  2.5,  3.0,  3.5,  4.0,  4.5,  5.0,
                                                 5.5,  6.0,  6.5,  7.0,  7.5,  8.0,  8.5,  9.0,  9.5,
                                                 10.0, 10.5, 11.0, 11.5, 12.0, 12.5, 13.0, 13.5, 14.0};

// Electron absorption alpha_e = a N^b (cm^-1, N in cm^-3).
constexpr std::array<double, kNodes> kA{3.48e-22, 8.88e-21, 3.22e-20, 1.67e-20, 6.29e-21, 3.10e-21, 7.45e-22,
                                        2.16e-22, 9.28e-23, 4.58e-23, 3.26e-23, 2.70e-23, 2.25e-23, 1.36e-23,
                                        1.85e-23, 3.05e-23, 4.08e-23, 4.14e-23, 3.81e-23, 4.23e-23, 5.81e-23,
                                        8.20e-23, 1.13e-22, 1.22e-22, 1.09e-22, 1.20e-22, 1.62e-22};
constexpr std::array<double, kNodes> kB{1.229, 1.167, 1.149, 1.169, 1.193, 1.210, 1.245, 1.277, 1.299,
                                        1.319, 1.330, 1.338, 1.345, 1.359, 1.354, 1.345, 1.340, 1.341,
                                        1.344, 1.344, 1.338, 1.331, 1.325, 1.324, 1.328, 1.327, 1.321};
// Hole absorption alpha_h = c N^d.
constexpr std::array<double, kNodes> kC{1.02e-19, 5.84e-20, 6.21e-20, 8.08e-20, 3.40e-20, 6.05e-20, 5.43e-20,
                                        5.58e-20, 6.65e-20, 8.53e-20, 1.53e-19, 1.22e-19, 1.29e-19, 9.99e-20,
                                        1.32e-19, 1.57e-18, 1.45e-18, 1.70e-18, 1.25e-18, 8.14e-19, 1.55e-18,
                                        4.81e-18, 4.72e-18, 2.09e-18, 1.16e-18, 2.01e-18, 7.52e-18};
constexpr std::array<double, kNodes> kD{1.089, 1.109, 1.119, 1.123, 1.151, 1.145, 1.153, 1.158, 1.160,
                                        1.159, 1.149, 1.158, 1.160, 1.170, 1.167, 1.111, 1.115, 1.115,
                                        1.125, 1.137, 1.124, 1.100, 1.102, 1.124, 1.140, 1.130, 1.101};
// Index decrease of electrons dn_e = p N^q.
constexpr std::array<double, kNodes> kP{2.98e-22, 5.40e-22, 1.91e-21, 5.70e-21, 6.57e-21, 6.95e-21, 7.25e-21,
                                        1.19e-20, 2.46e-20, 3.64e-20, 4.96e-20, 5.91e-20, 5.52e-20, 3.19e-20,
                                        3.56e-20, 8.65e-20, 2.09e-19, 2.07e-19, 3.01e-19, 5.07e-19, 1.51e-19,
                                        2.19e-19, 3.04e-19, 4.44e-19, 6.96e-19, 1.05e-18, 1.45e-18};
constexpr std::array<double, kNodes> kQ{1.016, 1.011, 0.992, 0.976, 0.981, 0.986, 0.991, 0.985, 0.973,
                                        0.968, 0.965, 0.964, 0.969, 0.984, 0.984, 0.966, 0.948, 0.951,
                                        0.944, 0.934, 0.965, 0.958, 0.953, 0.945, 0.936, 0.928, 0.922};
// Index decrease of holes dn_h = r N^s.
constexpr std::array<double, kNodes> kR{1.25e-18, 1.53e-18, 2.28e-18, 5.19e-18, 3.62e-18, 9.28e-18, 9.99e-18,
                                        1.29e-17, 2.03e-17, 3.31e-17, 6.92e-17, 8.23e-17, 1.15e-16, 4.81e-16,
                                        7.44e-16, 7.11e-16, 5.29e-16, 9.72e-16, 1.22e-15, 1.16e-15, 3.16e-15,
                                        1.51e-14, 2.71e-14, 2.65e-14, 2.94e-14, 6.85e-14, 2.60e-13};
constexpr std::array<double, kNodes> kS{0.835, 0.838, 0.841, 0.832, 0.849, 0.834, 0.839, 0.838, 0.833,
                                        0.826, 0.812, 0.812, 0.807, 0.776, 0.769, 0.774, 0.783, 0.772,
                                        0.769, 0.772, 0.750, 0.716, 0.704, 0.706, 0.705, 0.686, 0.656};

// A power law coefficient * N^exponent tabulated at the fit wavelengths,
// evaluated at any wavelength (see the file comment) for N > 0.
double power_law(const std::array<double, kNodes>& coefficient, const std::array<double, kNodes>& exponent,
                 double wavelength_um, double concentration_cm3) {
  if (!(concentration_cm3 > 0.0)) return 0.0;
  const auto at_node = [&](std::size_t i) { return coefficient[i] * std::pow(concentration_cm3, exponent[i]); };
  if (wavelength_um <= kWavelength.front()) {
    const double ratio = wavelength_um / kWavelength.front();
    return at_node(0) * ratio * ratio;
  }
  if (wavelength_um >= kWavelength.back()) {
    const double ratio = wavelength_um / kWavelength.back();
    return at_node(kNodes - 1) * ratio * ratio;
  }
  const auto upper = static_cast<std::size_t>(std::upper_bound(kWavelength.begin(), kWavelength.end(), wavelength_um) -
                                              kWavelength.begin());
  const std::size_t lower = upper - 1;
  const double f = std::log(wavelength_um / kWavelength[lower]) / std::log(kWavelength[upper] / kWavelength[lower]);
  return std::exp((1.0 - f) * std::log(at_node(lower)) + f * std::log(at_node(upper)));
}

// Undoped silicon n + ik from the library's model.
Nk silicon_nk(double wavelength_um, double temperature_k) {
  double nk[2];
  kelvara_layer_index(KELVARA_SILICON, wavelength_um, temperature_k, nullptr, nullptr, nullptr, nk);
  return Nk{nk[0], nk[1]};
}

// Intrinsic carrier concentration (cm^-3) of silicon at T.
double intrinsic_concentration(double temperature_k) {
  double carriers[2];
  kelvara_carrier_concentration(0.0, 0.0, Doping{}.donor_energy_ev, Doping{}.acceptor_energy_ev, temperature_k,
                                carriers);
  return std::sqrt(carriers[0] * carriers[1]);
}

constexpr double kPi = 3.141592653589793;

}  // namespace

bool is_empirical_doped_silicon(std::string_view name) {
  std::string text;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += c == '_' ? '-' : c;
  }
  return text == kEmpiricalDopedSiliconName || text == kEmpiricalDopedSiliconAlias;
}

double electron_absorption(double wavelength_um, double electrons_cm3) {
  return power_law(kA, kB, wavelength_um, electrons_cm3);
}

double hole_absorption(double wavelength_um, double holes_cm3) { return power_law(kC, kD, wavelength_um, holes_cm3); }

double electron_index_decrease(double wavelength_um, double electrons_cm3) {
  return power_law(kP, kQ, wavelength_um, electrons_cm3);
}

double hole_index_decrease(double wavelength_um, double holes_cm3) {
  return power_law(kR, kS, wavelength_um, holes_cm3);
}

Nk empirical_doped_silicon_nk(const Doping& doping, double wavelength_um, double temperature_k) {
  const Nk silicon = silicon_nk(wavelength_um, temperature_k);
  const FreeCarriers carriers = free_carriers(doping, temperature_k);
  const double intrinsic = intrinsic_concentration(temperature_k);
  const double electrons = std::max(carriers.electrons_cm3 - intrinsic, 0.0);
  const double holes = std::max(carriers.holes_cm3 - intrinsic, 0.0);
  const double alpha = electron_absorption(wavelength_um, electrons) + hole_absorption(wavelength_um, holes);
  // k = alpha lambda / (4 pi), with 1e-4 turning cm^-1 * µm into a number.
  const double k = silicon.k + alpha * wavelength_um * 1e-4 / (4.0 * kPi);
  const double n =
      silicon.n - electron_index_decrease(wavelength_um, electrons) - hole_index_decrease(wavelength_um, holes);
  return Nk{n, k};
}

OpticalDataPtr empirical_doped_silicon_data(const Doping& doping) {
  auto data = std::make_shared<OpticalData>();
  data->name = kEmpiricalDopedSiliconName;
  data->reference =
      "undoped silicon model + free-carrier fits of M. Nedeljkovic, R. Soref, G. Z. Mashanovich, IEEE Photonics "
      "J. 3, 1171 (2011)";
  data->model = [doping](double wavelength_um, double temperature_k) {
    return empirical_doped_silicon_nk(doping, wavelength_um, temperature_k);
  };
  const auto silicon = model_range(Material::silicon);
  data->model_range = silicon ? *silicon : Interval{0.4, 25.0};
  data->prepare();
  return data;
}

}  // namespace kelvara::frontend
