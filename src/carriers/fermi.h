// Fermi-Dirac integral of order 1/2, normalised so that F(eta) -> e^eta for
// strongly negative reduced Fermi level eta.
#pragma once

namespace kelvara {

double fermi_half_integral(double eta);

}  // namespace kelvara
