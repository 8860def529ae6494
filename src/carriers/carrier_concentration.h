// Equilibrium electron and hole concentrations of doped silicon.
#pragma once

namespace kelvara {

// Concentrations in cm^-3, ionisation energies in eV, temperature in kelvin.
// Writes n to result[0] and p to result[1]. Returns the number of overrun
// reports of the scans (0 when a root was found; 1 or 2 when none was: the
// search ran out of range, and so may the fine scan after it), for the doors
// that print one diagnostic per report.
int carrier_concentration(double donor_concentration, double acceptor_concentration, double donor_energy,
                          double acceptor_energy, double temperature, double* result);

}  // namespace kelvara
