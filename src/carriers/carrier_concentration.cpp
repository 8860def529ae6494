// Equilibrium electron and hole concentrations of silicon holding donors and
// acceptors, from charge neutrality
//   p + N_D+ - n - N_A- = 0,
// with Fermi-Dirac statistics for the free carriers (Fermi integral of order
// 1/2), incomplete ionisation of the dopants (degeneracy factor 2 for donors,
// 4 for acceptors) and a temperature-dependent band gap. The reduced Fermi
// level eta = (E_F - E_C) / kT is found by a fixed-step scan, coarse (0.01)
// and then fine (1e-6), for the sign change of the charge balance.
//
// Units: concentrations in cm^-3, energies in eV, temperature in K.
#include "carriers/carrier_concentration.h"

#include <cmath>

#include "carriers/fermi.h"
#include "constants/physical_constants.h"

namespace kelvara {

namespace {

using constants::kBoltzmannEvPerKelvin;
using constants::kElementaryCharge;
using constants::kKelvinPerEv;
// 2 pi m* m0 q^2 / h^2 (SI) for density-of-states masses of about 1.09 m0
// (electrons) and 1.04 m0 (holes).
constexpr double kElectronDosConstant = 0.36542666506606497;
constexpr double kHoleDosConstant = 0.3476907554978401;
// m^-3 to cm^-3.
constexpr double kPerCubicMetreToPerCubicCentimetre = 1e-06;

constexpr double kCoarseStep = 0.01;
constexpr double kFineStep = 1e-06;
// The coarse scan covers eta in (-50, 50].
constexpr double kScanStart = -50.0;
constexpr double kScanEnd = 50.0;
// When the charge balance has no sign change in (-50, 50], the scan carries on
// beyond the end on the side of the root, up to |eta| = 1000. Past |eta| ~ 745
// every exponential of the balance has saturated at 0 or infinity, so for
// non-negative concentrations the balance has by then either changed sign or
// become NaN (a dopant factor that underflowed, at a few kelvin); the bound
// only ends the search for such inputs and out-of-range ones.
constexpr double kExtendedScanLimit = 1000.0;

// Everything of the charge balance that does not depend on eta.
struct NeutralityTerms {
  double donors;           // N_D, cm^-3
  double acceptors;        // N_A, cm^-3
  double nc;               // effective density of states, conduction band, cm^-3
  double nv;               // effective density of states, valence band, cm^-3
  double eta_gap;          // reduced valence-band edge -(E_g / kT)
  double donor_factor;     // e^(E_D / kT)
  double acceptor_factor;  // e^((E_A - E_g) / kT)
};

// Band gap of silicon (eV) at temperature T (K) used by the carrier statistics.
double carrier_band_gap(double temperature) {
  return 1.17 - ((temperature * temperature * 0.000473) / (temperature + 636.0));
}

// Effective density of states (cm^-3) 2 (C kT / q)^1.5 of a band with
// density-of-states constant C, kT in eV, q^1.5 precomputed.
double effective_density_of_states(double dos_constant, double kt, double charge_pow_1_5) {
  return (2.0 * std::pow(dos_constant * kt, 1.5) / charge_pow_1_5) * kPerCubicMetreToPerCubicCentimetre;
}

NeutralityTerms neutrality_terms(double donor_concentration, double acceptor_concentration, double donor_energy,
                                 double acceptor_energy, double temperature) {
  NeutralityTerms terms;
  const double gap = carrier_band_gap(temperature);
  const double kt = kBoltzmannEvPerKelvin * temperature;
  const double charge_pow_1_5 = std::pow(kElementaryCharge, 1.5);
  terms.donors = donor_concentration;
  terms.acceptors = acceptor_concentration;
  terms.nc = effective_density_of_states(kElectronDosConstant, kt, charge_pow_1_5);
  terms.nv = effective_density_of_states(kHoleDosConstant, kt, charge_pow_1_5);
  terms.eta_gap = -(gap / kt);
  // Energies measured from the valence-band edge: conduction band at E_g,
  // donor level at E_g - E_D, acceptor level at E_A.
  terms.donor_factor = std::exp((gap - (gap - donor_energy)) * kKelvinPerEv / temperature);
  terms.acceptor_factor = std::exp((acceptor_energy - gap) * kKelvinPerEv / temperature);
  return terms;
}

// Electron concentration (cm^-3) at reduced Fermi level eta.
double electrons(const NeutralityTerms& s, double eta) { return s.nc * fermi_half_integral(eta); }

// Hole concentration (cm^-3) at reduced Fermi level eta.
double holes(const NeutralityTerms& s, double eta) { return s.nv * fermi_half_integral(s.eta_gap - eta); }

// Net positive charge density p + N_D+ - n - N_A- (cm^-3); falls as eta rises.
double charge_balance(const NeutralityTerms& s, double eta) {
  const double ionised_donors = s.donors / (1.0 + 2.0 * s.donor_factor * std::exp(eta));
  const double ionised_acceptors = s.acceptors / (1.0 + 4.0 * s.acceptor_factor * std::exp(-eta));
  return (holes(s, eta) + ionised_donors) - electrons(s, eta) - ionised_acceptors;
}

// Coarse steps upward from eta while eta <= limit; returns true with eta at the
// upper end of the first step across which the balance changes sign, false
// with eta just above limit.
bool coarse_scan_up(const NeutralityTerms& s, double& eta, double limit) {
  for (;;) {
    const double g0 = charge_balance(s, eta);
    eta = eta + kCoarseStep;
    if (eta > limit) return false;
    const double g1 = charge_balance(s, eta);
    if (g1 * g0 < 0.0) return true;
  }
}

// Coarse steps downward from eta while eta >= -limit; returns true with eta at
// the upper end of the first step across which the balance changes sign (so
// that the fine scan from eta - 0.01 covers that step), false otherwise.
bool coarse_scan_down(const NeutralityTerms& s, double& eta, double limit) {
  for (;;) {
    const double g0 = charge_balance(s, eta);
    const double lower = eta - kCoarseStep;
    if (lower < -limit) return false;
    const double g1 = charge_balance(s, lower);
    if (g1 * g0 < 0.0) return true;
    eta = lower;
  }
}

// Fine scan over the coarse step that ends at eta_coarse; returns the midpoint
// of the fine step across which the balance changes sign (or of the last step
// taken, after an overrun). The overrun is reported only when the coarse scan
// found no root either: after a coarse sign change an overrun merely means the
// root lies within rounding of the step's end, and the last midpoint is it.
double fine_scan(const NeutralityTerms& s, double eta_coarse, bool report_overrun, int& reports) {
  double xi = eta_coarse - kCoarseStep;
  double midpoint;
  for (;;) {
    const double g0 = charge_balance(s, xi);
    xi = xi + kFineStep;
    midpoint = (2.0 * xi - kFineStep) * 0.5;
    if (xi > eta_coarse) {
      if (report_overrun) ++reports;
      break;
    }
    const double g1 = charge_balance(s, xi);
    if (g1 * g0 < 0.0) break;
  }
  return midpoint;
}

// Reduced Fermi level bracketed to one coarse step: the upper end of the step.
// The scan over (-50, 50] comes first. Without a sign change there, the search
// goes on below -50 when the balance is already negative at -50 (Fermi level
// more than 50 kT below the conduction band, e.g. p-type silicon well below
// room temperature) or above 50 when it is still positive there. Only when
// neither finds a root is the overrun reported, and the scan's end is used.
double bracket_fermi_level(const NeutralityTerms& s, bool& found, int& reports) {
  found = true;
  double eta = kScanStart;
  if (coarse_scan_up(s, eta, kScanEnd)) return eta;
  const double end_of_range = eta;

  double below = kScanStart;
  if (charge_balance(s, kScanStart) < 0.0) {
    if (coarse_scan_down(s, below, kExtendedScanLimit)) return below;
  } else if (charge_balance(s, end_of_range) > 0.0) {
    double above = end_of_range;
    if (coarse_scan_up(s, above, kExtendedScanLimit)) return above;
  }
  found = false;
  ++reports;
  return end_of_range;
}

}  // namespace

int carrier_concentration(double donor_concentration, double acceptor_concentration, double donor_energy,
                          double acceptor_energy, double temperature, double* result) {
  const NeutralityTerms s =
      neutrality_terms(donor_concentration, acceptor_concentration, donor_energy, acceptor_energy, temperature);
  bool root_bracketed = false;
  int reports = 0;
  const double eta_coarse = bracket_fermi_level(s, root_bracketed, reports);
  const double eta = fine_scan(s, eta_coarse, !root_bracketed, reports);
  result[0] = electrons(s, eta);
  result[1] = holes(s, eta);
  return reports;
}

}  // namespace kelvara
