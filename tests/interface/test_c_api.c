/* The C API used from C: kelvara.h compiled as C (C99, pedantic) and the
 * functions called through the shared library libkelvara.so. Each check
 * prints what it compared; the exit status is the number of failures. */
#include <math.h>
#include <stdio.h>

#include "kelvara/kelvara.h"

static int failures = 0;
static int checks = 0;

static void check_near(const char *what, double actual, double expected, double tolerance) {
    ++checks;
    if (!(fabs(actual - expected) <= tolerance)) {
        ++failures;
        printf("FAILED %s: %.17g, expected %.17g +- %.3g\n", what, actual, expected, tolerance);
    }
}

static void check_true(const char *what, int condition) {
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

    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures;
}
