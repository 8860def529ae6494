/* A program that uses an installed Kelvara: the header and version from the
 * include folder, the C API from libkelvara.so. Prints the version and the
 * R, T, A of a silica film on silicon exactly (hexadecimal), and fails when the
 * library's version differs from the header's or the triple is not R, T, A. */
#include <kelvara/kelvara.h>
#include <kelvara/version.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  if (strcmp(kelvara_version(), KELVARA_VERSION_STRING) != 0) {
    fprintf(stderr, "library version %s, header version %s\n", kelvara_version(), KELVARA_VERSION_STRING);
    return 1;
  }
  /* vacuum | silica 0.1 um | silicon, at 1 um, 300 K, 30 degrees, mean polarization. */
  const int32_t material[3] = {0, 2, 1};
  const double thickness[3] = {0.0, 0.1, 0.0};
  const double coefficients[9] = {0};
  double result[3];
  kelvara_multi_coh_user(3, 1.0, 300.0, 30.0, material, thickness, 0, coefficients, coefficients, result);
  const double r = result[0], t = result[1], a = result[2];
  if (!(r > 0.0 && r < 1.0 && t > 0.0 && t < 1.0) || a != (1.0 - r) - t) {
    fprintf(stderr, "not a reflectance, transmittance, absorptance triple: %a %a %a\n", r, t, a);
    return 1;
  }
  printf("kelvara %s\nR %a\nT %a\nA %a\n", kelvara_version(), r, t, a);
  return 0;
}
