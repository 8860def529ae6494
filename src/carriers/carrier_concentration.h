// Equilibrium electron and hole concentrations of doped silicon.
#pragma once

namespace kelvara {

// Concentrations in cm^-3, ionisation energies in eV, temperature in kelvin.
// Writes n to result[0] and p to result[1].
void carrier_concentration(double donor_concentration, double acceptor_concentration, double donor_energy,
                           double acceptor_energy, double temperature, double* result);

}  // namespace kelvara
