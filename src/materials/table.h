// Straight-line lookup in a table of an optical constant against vacuum
// wavelength (micrometres, strictly ascending). Outside the table the value is 0.
#pragma once

#include <cstdint>

namespace kelvara {

// -1: x outside the table (or NaN); 0: x == xs[0]; i >= 1: xs[i-1] < x <= xs[i].
int32_t table_segment(double x, const double* xs, int32_t n);

// Value at x on the segment found by table_segment for the same x and xs.
double table_interpolate(double x, const double* xs, const double* ys, int32_t segment, int32_t n);

// First and last wavelength (micrometres) of a table.
struct TableSpan {
  double first;
  double last;
};

// The rows of a table: wavelengths (ascending) and values, `size` of each.
struct TableRows {
  const double* wavelength;
  const double* value;
  int32_t size;
};

}  // namespace kelvara
