// A tour of Kelvara's built-in optical constants and carrier statistics:
// n and k of silicon at a few wavelengths and temperatures, of fused silica and
// silicon nitride, the complex index of doped silicon, and the equilibrium
// carrier concentrations of a few doped samples.
//
// With --hex every number is printed exactly (C99 hexadecimal floating point),
// so that two builds can be compared bit for bit.
#include <cstdio>
#include <cstring>

#include "carriers/carrier_concentration.h"
#include "materials/doped_silicon.h"
#include "materials/silicon.h"
#include "materials/tabulated.h"

namespace {

bool g_hex = false;

void print_value(double x) {
  if (g_hex) {
    std::printf(" %24a", x);
  } else {
    std::printf(" %12.6g", x);
  }
}

void silicon_table() {
  const double wavelengths[] = {0.5, 0.8, 1.0, 1.5, 5.0, 10.0, 16.5};  // um
  const double temperatures[] = {300.0, 600.0, 1000.0};                // K
  std::printf("Undoped silicon: n and k against wavelength (um) and temperature (K)\n");
  std::printf("%10s", "lambda");
  for (double t : temperatures)
    std::printf(g_hex ? "  %20s%4.0f %20s%4.0f" : "  %8s%4.0f %8s%4.0f", "n @", t, "k @", t);
  std::printf("\n");
  for (double wl : wavelengths) {
    std::printf("%10.4g", wl);
    for (double t : temperatures) {
      std::printf(" ");
      print_value(kelvara::silicon_n(t, wl));
      print_value(kelvara::silicon_k(t, wl));
    }
    std::printf("\n");
  }
  std::printf("\n");
}

void dielectrics_table() {
  const double wavelengths[] = {0.25, 0.6328, 1.55, 3.0, 9.3, 20.0};  // um
  std::printf("Fused silica and silicon nitride (temperature independent)\n");
  std::printf("%10s %12s %12s %12s %12s\n", "lambda", "silica n", "silica k", "nitride n", "nitride k");
  for (double wl : wavelengths) {
    std::printf("%10.4g", wl);
    print_value(kelvara::silica_n(wl));
    print_value(kelvara::silica_k(wl));
    print_value(kelvara::nitride_n(wl));
    print_value(kelvara::nitride_k(wl));
    std::printf("\n");
  }
  std::printf("\n");
}

struct Sample {
  const char* name;
  double donors;       // cm^-3
  double acceptors;    // cm^-3
  double temperature;  // K
};

void carriers_and_doped_index() {
  // Ionisation energies of phosphorus and boron, eV.
  const double donor_energy = 0.045;
  const double acceptor_energy = 0.045;
  const Sample samples[] = {
      {"intrinsic", 0.0, 0.0, 300.0},    {"n-type 1e16", 1e16, 0.0, 300.0}, {"n-type 1e20", 1e20, 0.0, 300.0},
      {"p-type 1e16", 0.0, 1e16, 300.0}, {"p-type 1e16", 0.0, 1e16, 200.0}, {"n-type 1e17", 1e17, 0.0, 600.0},
  };
  std::printf("Doped silicon: carrier concentrations (cm^-3) and complex index at 10 um\n");
  std::printf("%-12s %7s %12s %12s %12s %12s %12s %12s\n", "sample", "T (K)", "N_D", "N_A", "n", "p", "n(10um)",
              "k(10um)");
  for (const Sample& s : samples) {
    double np[2];
    kelvara::carrier_concentration(s.donors, s.acceptors, donor_energy, acceptor_energy, s.temperature, np);
    // The doped index takes free-carrier concentrations in m^-3.
    const kelvara::Complex index =
        kelvara::doped_silicon_index(10.0, s.temperature, s.donors, s.acceptors, np[0] * 1e6, np[1] * 1e6);
    std::printf("%-12s %7.0f %12.3g %12.3g", s.name, s.temperature, s.donors, s.acceptors);
    print_value(np[0]);
    print_value(np[1]);
    print_value(index.re);
    print_value(index.im);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hex") == 0) {
      g_hex = true;
    } else {
      std::fprintf(stderr, "usage: %s [--hex]\n", argv[0]);
      return 2;
    }
  }
  silicon_table();
  dielectrics_table();
  carriers_and_doped_index();
  return 0;
}
