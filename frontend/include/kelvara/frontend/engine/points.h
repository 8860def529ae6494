// The points the engine evaluates: a leaf that the engine, the value lists
// and the checks all include, so that none of them needs another's header.
//
// Units: wavelength µm, angle degrees from the normal, temperature K,
// concentrations cm^-3, energies eV.
#pragma once

namespace kelvara::frontend {

class Grid;  // sweep.h

// One evaluation point. nk and hemispherical evaluations ignore the angle.
struct Point {
  double wavelength_um;
  double angle_deg;
  double temperature_k;
};

struct CarrierPoint {
  double donors_cm3;
  double acceptors_cm3;
  double donor_energy_ev;
  double acceptor_energy_ev;
  double temperature_k;
};

}  // namespace kelvara::frontend
