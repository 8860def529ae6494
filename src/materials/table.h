// Straight-line lookup in tables of an optical constant against vacuum
// wavelength. The tables are strictly ascending in wavelength (micrometres);
// there is no extrapolation: outside a table the value is 0, and the callers
// read that 0 as "no data here".
#pragma once

#include <cstdint>

namespace kelvara {

// -1: x outside the table (or NaN); 0: x == xs[0]; i >= 1: xs[i-1] < x <= xs[i].
// Defined inline: every material lookup takes it.
inline int32_t table_segment(double x, const double* xs, int32_t n) {
  int32_t index = 0;
  while (index < n && x > xs[index]) ++index;
  if (index == 0) {
    // Written as a negation so that an unordered comparison (x is NaN)
    // also lands outside the table.
    if (!(x >= xs[0])) return -1;
    return 0;
  }
  if (index == n) return -1;  // above the last abscissa
  return index;               // xs[index-1] < x <= xs[index]
}

// Value at x on the segment found by table_segment for the same x and xs.
inline double table_interpolate(double x, const double* xs, const double* ys, int32_t segment, int32_t n) {
  (void)n;  // the segment already encodes where x lies
  if (segment == 0) return ys[0];
  if (segment < 0) return 0.0;
  const int32_t i = segment;
  const double slope = (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
  return ys[i - 1] + slope * (x - xs[i - 1]);
}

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
