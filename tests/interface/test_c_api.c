/* The C API used from C: kelvara.h compiled as C (C99, pedantic) and the
 * functions called through the shared library libkelvara.so. Each check
 * prints what it compared; the exit status is the number of failures. */
#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include "kelvara/kelvara.h"

static int failures = 0;
static int checks = 0;

static void check_near(const char* what, double actual, double expected, double tolerance) {
  ++checks;
  if (!(fabs(actual - expected) <= tolerance)) {
    ++failures;
    printf("FAILED %s: %.17g, expected %.17g +- %.3g\n", what, actual, expected, tolerance);
  }
}

static void check_true(const char* what, int condition) {
  ++checks;
  if (!condition) {
    ++failures;
    printf("FAILED %s\n", what);
  }
}

int main(void) {
  double n_and_k[3] = {0.0, 0.0, -7.0};
  double carriers[3] = {0.0, 0.0, -7.0};

  /* Silicon: long formula at 300 K, 5 um (n close to 3.42); lattice table
   * entry at 9.009 um (k = 8.46e-5 to four digits). */
  check_near("kelvara_silicon_n(300, 5)", kelvara_silicon_n(300.0, 5.0), 3.42, 0.005);
  check_near("kelvara_silicon_k(300, 9.009)", kelvara_silicon_k(300.0, 9.009), 8.46e-05, 1e-8);
  check_true("kelvara_silicon_n is NaN at 0.3 um", isnan(kelvara_silicon_n(300.0, 0.3)));

  /* Tables: first entries exactly, ends outside the tables. */
  check_near("kelvara_silica_n(0.30215)", kelvara_silica_n(0.30215), 1.48719, 0.0);
  check_near("kelvara_silica_n(0.3), below the table", kelvara_silica_n(0.3), 1.48719, 0.0);
  check_near("kelvara_silica_n(30), above the table", kelvara_silica_n(30.0), 2.739, 0.0);
  check_near("kelvara_silica_k(30)", kelvara_silica_k(30.0), 0.0, 0.0);
  check_near("kelvara_nitride_n(0.2)", kelvara_nitride_n(0.2), 2.541, 0.0);
  check_near("kelvara_nitride_k(0.2066)", kelvara_nitride_k(0.2066), 0.102, 0.0);

  /* Doped silicon, heavily doped n-type at 10 um: N close to 1.22 + 4.38i;
   * exactly two elements are written. */
  kelvara_doped_silicon_index(10.0, 300.0, 1e20, 0.0, 1e26, 1e6, n_and_k);
  check_near("doped n", n_and_k[0], 1.22, 0.005);
  check_near("doped k", n_and_k[1], 4.38, 0.005);
  check_near("doped index leaves element 2", n_and_k[2], -7.0, 0.0);

  check_near("kelvara_fermi_half_integral(-5)", kelvara_fermi_half_integral(-5.0), exp(-5.0), 0.0);
  check_near("kelvara_fermi_half_integral(0)", kelvara_fermi_half_integral(0.0), 0.76, 1e-15);

  /* N_D = 1e16 cm^-3 at 300 K: n close to 9.96e15, p close to 9.8e3. */
  kelvara_carrier_concentration(1e16, 0.0, 0.045, 0.045, 300.0, carriers);
  check_near("n of N_D = 1e16", carriers[0], 9.96e15, 0.02e15);
  check_near("p of N_D = 1e16", carriers[1], 9.8e3, 0.05e3);
  check_near("carrier concentration leaves element 2", carriers[2], -7.0, 0.0);

  check_true("kelvara_version is set", kelvara_version() != NULL && kelvara_version()[0] != '\0');

  /* Table spans: the first and last tabulated wavelengths; nothing for a
   * constant that no table gives, with NaN written. A tabulated k is
   * non-zero at both ends of its span and 0 just outside it. */
  {
    static const struct {
      int32_t code;
      int32_t quantity;
      double shortest;
      double longest;
      double (*k)(double);
    } tables[] = {
        {KELVARA_FUSED_SILICA, KELVARA_REFRACTIVE_INDEX, 0.30215, 25.0, NULL},
        {KELVARA_FUSED_SILICA, KELVARA_EXTINCTION_COEFFICIENT, 0.159, 25.0, kelvara_silica_k},
        {KELVARA_SILICON_NITRIDE, KELVARA_REFRACTIVE_INDEX, 0.2066, 1.24, NULL},
        {KELVARA_SILICON_NITRIDE, KELVARA_EXTINCTION_COEFFICIENT, 0.2066, 0.2755, kelvara_nitride_k},
        {KELVARA_SILICON, KELVARA_EXTINCTION_COEFFICIENT, 5.882, 25.0, NULL},
        {KELVARA_SILICON_ALIAS, KELVARA_EXTINCTION_COEFFICIENT, 5.882, 25.0, NULL},
        {KELVARA_DOPED_SILICON, KELVARA_EXTINCTION_COEFFICIENT, 5.882, 25.0, NULL},
    };
    static const int32_t untabulated[][2] = {{KELVARA_SILICON, KELVARA_REFRACTIVE_INDEX},
                                             {KELVARA_VACUUM, KELVARA_EXTINCTION_COEFFICIENT},
                                             {KELVARA_USER_DISPERSION, KELVARA_REFRACTIVE_INDEX},
                                             {KELVARA_FUSED_SILICA, 2},
                                             {99, 0}};
    size_t i;
    for (i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
      double shortest = 0.0;
      double longest = 0.0;
      check_true("kelvara_material_table_range finds a table",
                 kelvara_material_table_range(tables[i].code, tables[i].quantity, &shortest, &longest) == 1);
      check_near("table range, first wavelength", shortest, tables[i].shortest, 0.0);
      check_near("table range, last wavelength", longest, tables[i].longest, 0.0);
      if (tables[i].k) {
        check_true("tabulated k at both ends", tables[i].k(shortest) > 0.0 && tables[i].k(longest) > 0.0);
        check_near("tabulated k below its span", tables[i].k(nextafter(shortest, 0.0)), 0.0, 0.0);
        check_near("tabulated k above its span", tables[i].k(nextafter(longest, 1e3)), 0.0, 0.0);
      }
    }
    for (i = 0; i < sizeof untabulated / sizeof untabulated[0]; ++i) {
      double shortest = 0.0;
      double longest = 0.0;
      check_true("kelvara_material_table_range: no table",
                 kelvara_material_table_range(untabulated[i][0], untabulated[i][1], &shortest, &longest) == 0 &&
                     isnan(shortest) && isnan(longest));
    }
    check_true("kelvara_material_table_range with null pointers",
               kelvara_material_table_range(KELVARA_FUSED_SILICA, KELVARA_REFRACTIVE_INDEX, NULL, NULL) == 1);
  }

  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures;
}
