// Fused silica and silicon nitride: optical constants interpolated in tables
// of measured values against vacuum wavelength (micrometres). The values do
// not depend on temperature. Extinction coefficients are 0 outside their
// tables; refractive indices outside their tables take the nearer end of the
// visible-to-infrared range they describe (see refractive_index_or_end).
#include "materials/tabulated.h"

#include "materials/table.h"

namespace kelvara {

namespace {

// Fused silica, refractive index n (dimensionless) against vacuum wavelength
// (um): 47 spectral lines from 0.30215 um to 3.7067 um, then a wavenumber grid
// from 2600 cm^-1 down to 400 cm^-1. The entry at 7.752 um is 0.737; the source
// table printed 0.0737, a tenth of both neighbours and of measured
// fused-silica data there (about 0.68), a decimal slip.
constexpr int32_t kSilicaNSize = 132;
constexpr double kSilicaNWavelength[kSilicaNSize] = {
    0.30215,  0.330259, 0.334148, 0.340365, 0.34662,  0.361051, 0.365015, 0.404656, 0.435835, 0.467816, 0.486133,
    0.508582, 0.546074, 0.576959, 0.579065, 0.587561, 0.589262, 0.643847, 0.656272, 0.667815, 0.706519, 0.852111,
    0.89435,  1.01398,  1.08297,  1.12866,  1.3622,   1.39506,  1.4695,   1.52952,  1.6606,   1.681,    1.6932,
    1.70913,  1.81307,  1.97009,  2.0581,   2.1526,   2.32542,  2.4374,   3.2439,   3.2668,   3.3026,   3.422,
    3.507,    3.5564,   3.7067,   3.846,    4.167,    4.545,    5.0,      5.556,    5.882,    6.25,     6.452,
    6.667,    6.757,    6.849,    6.944,    7.042,    7.143,    7.246,    7.353,    7.407,    7.463,    7.519,
    7.576,    7.634,    7.692,    7.752,    7.813,    7.874,    7.937,    8.0,      8.065,    8.13,     8.197,
    8.265,    8.333,    8.403,    8.475,    8.547,    8.621,    8.696,    8.772,    8.85,     8.929,    9.009,
    9.091,    9.174,    9.302,    9.524,    9.756,    10.0,     10.26,    10.53,    10.81,    11.11,    11.36,
    11.63,    11.76,    11.9,     12.05,    12.2,     12.35,    12.5,     12.66,    12.82,    12.99,    13.16,
    13.33,    13.79,    14.29,    14.81,    15.38,    16.0,     16.67,    17.24,    17.86,    18.52,    18.97,
    19.23,    19.61,    20.0,     20.41,    20.83,    21.05,    21.28,    21.74,    22.73,    23.81,    25.0,
};
constexpr double kSilicaN[kSilicaNSize] = {
    1.48719, 1.48053, 1.47976, 1.47858, 1.47746, 1.47512, 1.47453, 1.46961, 1.46669, 1.46429, 1.46313, 1.46187,
    1.46008, 1.45885, 1.45877, 1.45847, 1.45841, 1.45671, 1.45637, 1.45608, 1.45515, 1.45248, 1.45185, 1.45025,
    1.44941, 1.44888, 1.44621, 1.44584, 1.44497, 1.44427, 1.44267, 1.44241, 1.44226, 1.44205, 1.44069, 1.43851,
    1.43722, 1.43576, 1.43292, 1.43095, 1.41314, 1.41253, 1.41155, 1.40819, 1.40568, 1.40418, 1.39936, 1.395,
    1.383,   1.365,   1.342,   1.306,   1.278,   1.239,   1.212,   1.175,   1.158,   1.135,   1.107,   1.084,
    1.053,   1.014,   0.9702,  0.9488,  0.9175,  0.8897,  0.86,    0.8213,  0.7719,  0.737,   0.6232,  0.5456,
    0.4677,  0.4113,  0.3931,  0.402,   0.4329,  0.453,   0.46,    0.473,   0.4746,  0.4656,  0.4563,  0.4309,
    0.3915,  0.3563,  0.3705,  0.5846,  1.043,   1.616,   2.25,    2.76,    2.839,   2.694,   2.448,   2.224,
    2.038,   1.869,   1.784,   1.69,    1.652,   1.619,   1.615,   1.658,   1.701,   1.753,   1.789,   1.811,
    1.81,    1.779,   1.756,   1.698,   1.643,   1.598,   1.555,   1.502,   1.45,    1.401,   1.337,   1.235,
    1.161,   1.05,    0.8857,  0.6616,  0.5777,  0.7517,  1.002,   1.484,   2.308,   2.936,   2.912,   2.739,
};

// Fused silica, extinction coefficient k (dimensionless) against vacuum
// wavelength (um): one entry at 0.159 um, then a wavenumber grid from
// 2750 cm^-1 down to 400 cm^-1 (3.636 um to 25 um).
constexpr int32_t kSilicaKSize = 98;
constexpr double kSilicaKWavelength[kSilicaKSize] = {
    0.159, 3.636, 3.704, 3.774, 3.846, 3.922, 4.0,   4.082, 4.167, 4.255, 4.348, 4.396, 4.444, 4.494,
    4.545, 4.651, 4.762, 4.878, 5.0,   5.063, 5.128, 5.263, 5.333, 5.405, 5.556, 5.882, 6.061, 6.154,
    6.25,  6.452, 6.667, 6.897, 7.143, 7.407, 7.692, 7.752, 7.813, 7.874, 7.937, 8.0,   8.065, 8.13,
    8.197, 8.265, 8.333, 8.403, 8.475, 8.547, 8.621, 8.696, 8.772, 8.85,  8.929, 9.009, 9.091, 9.174,
    9.302, 9.524, 9.756, 10.0,  10.26, 10.53, 10.81, 11.11, 11.36, 11.63, 11.76, 11.9,  12.05, 12.2,
    12.35, 12.5,  12.66, 12.82, 12.99, 13.16, 13.33, 13.79, 14.29, 14.81, 15.38, 16.0,  16.67, 17.24,
    17.86, 18.52, 18.97, 19.23, 19.61, 20.0,  20.41, 20.83, 21.05, 21.28, 21.74, 22.73, 23.81, 25.0,
};
constexpr double kSilicaK[kSilicaKSize] = {
    4.7e-06,  2.25e-05, 3.39e-05, 3.93e-05, 4.96e-05, 5.18e-05, 5.79e-05, 7.99e-05, 0.000107, 0.000132, 0.000213,
    0.000265, 0.000284, 0.000284, 0.000256, 0.000262, 0.000485, 0.00182,  0.00398,  0.00512,  0.00518,  0.00549,
    0.00569,  0.00572,  0.00563,  0.00594,  0.00632,  0.00646,  0.00652,  0.00657,  0.00716,  0.00851,  0.0106,
    0.0148,   0.0372,   0.0474,   0.0768,   0.132,    0.216,    0.323,    0.446,    0.553,    0.635,    0.704,
    0.771,    0.84,     0.903,    0.978,    1.07,     1.17,     1.32,     1.53,     1.85,     2.27,     2.55,
    2.63,     2.26,     1.65,     0.962,    0.509,    0.231,    0.102,    0.046,    0.0506,   0.0775,   0.116,
    0.152,    0.204,    0.267,    0.323,    0.341,    0.343,    0.314,    0.275,    0.227,    0.192,    0.177,
    0.157,    0.157,    0.168,    0.182,    0.202,    0.235,    0.264,    0.298,    0.341,    0.377,    0.415,
    0.524,    0.822,    1.28,     1.86,     2.22,     2.39,     2.29,     1.29,     0.738,    0.397,
};

// Silicon nitride, refractive index n (dimensionless) against vacuum
// wavelength (um), at photon energies from 6.0 eV down to 1.0 eV.
constexpr int32_t kNitrideNSize = 15;
constexpr double kNitrideNWavelength[kNitrideNSize] = {
    0.2066, 0.2156, 0.2254, 0.2362, 0.248, 0.261, 0.2755, 0.2917, 0.31, 0.3542, 0.4133, 0.4959, 0.6199, 0.8266, 1.24,
};
constexpr double kNitrideN[kNitrideNSize] = {
    2.541, 2.464, 2.393, 2.331, 2.278, 2.234, 2.198, 2.167, 2.141, 2.099, 2.066, 2.041, 2.022, 2.008, 1.998,
};

// Silicon nitride, extinction coefficient k (dimensionless) against vacuum
// wavelength (um): the seven shortest wavelengths of the n table; the film is
// transparent beyond 0.2755 um.
constexpr int32_t kNitrideKSize = 7;
constexpr double kNitrideKWavelength[kNitrideKSize] = {
    0.2066, 0.2156, 0.2254, 0.2362, 0.248, 0.261, 0.2755,
};
constexpr double kNitrideK[kNitrideKSize] = {
    0.102, 0.057, 0.029, 0.011, 0.0049, 0.0012, 0.00022,
};

static_assert(strictly_ascending(kSilicaNWavelength, kSilicaNSize), "silica n table out of order");
static_assert(strictly_ascending(kSilicaKWavelength, kSilicaKSize), "silica k table out of order");
static_assert(strictly_ascending(kNitrideNWavelength, kNitrideNSize), "nitride n table out of order");
static_assert(strictly_ascending(kNitrideKWavelength, kNitrideKSize), "nitride k table out of order");

double table_value(double wavelength, const double* xs, const double* ys, int32_t size) {
  const int32_t segment = table_segment(wavelength, xs, size);
  return table_interpolate(wavelength, xs, ys, segment, size);
}

// A refractive index looked up in its table. The lookup gives 0 exactly when
// the wavelength lies outside the table (every tabulated n is positive); then
// the index of the nearer end is used: the first entry below the table, the
// last entry above it and for a NaN wavelength.
double refractive_index_or_end(double wavelength, const double* xs, const double* ys, int32_t size) {
  const double n = table_value(wavelength, xs, ys, size);
  if (n == 0.0) {
    if (wavelength < xs[0]) return ys[0];
    return ys[size - 1];
  }
  return n;
}

TableSpan span_of(const double* xs, int32_t size) { return TableSpan{xs[0], xs[size - 1]}; }

}  // namespace

double silica_n(double wavelength) {
  return refractive_index_or_end(wavelength, kSilicaNWavelength, kSilicaN, kSilicaNSize);
}

double silica_k(double wavelength) { return table_value(wavelength, kSilicaKWavelength, kSilicaK, kSilicaKSize); }

double nitride_n(double wavelength) {
  return refractive_index_or_end(wavelength, kNitrideNWavelength, kNitrideN, kNitrideNSize);
}

double nitride_k(double wavelength) { return table_value(wavelength, kNitrideKWavelength, kNitrideK, kNitrideKSize); }

TableSpan silica_n_span() { return span_of(kSilicaNWavelength, kSilicaNSize); }
TableSpan silica_k_span() { return span_of(kSilicaKWavelength, kSilicaKSize); }
TableSpan nitride_n_span() { return span_of(kNitrideNWavelength, kNitrideNSize); }
TableSpan nitride_k_span() { return span_of(kNitrideKWavelength, kNitrideKSize); }
double silica_k_first_segment_end() { return kSilicaKWavelength[1]; }

TableRows silica_n_table() { return TableRows{kSilicaNWavelength, kSilicaN, kSilicaNSize}; }
TableRows silica_k_table() { return TableRows{kSilicaKWavelength, kSilicaK, kSilicaKSize}; }
TableRows nitride_n_table() { return TableRows{kNitrideNWavelength, kNitrideN, kNitrideNSize}; }
TableRows nitride_k_table() { return TableRows{kNitrideKWavelength, kNitrideK, kNitrideKSize}; }

}  // namespace kelvara
