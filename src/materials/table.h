// Straight-line lookup in tables of an optical constant against vacuum
// wavelength. The tables are strictly ascending in wavelength (micrometres);
// there is no extrapolation: outside a table the value is 0, and the callers
// read that 0 as "no data here".
#pragma once

#include <cstdint>

namespace kelvara {

// -1: x outside the table (or NaN); 0: x == xs[0]; i >= 1: xs[i-1] < x <= xs[i].
// Defined inline: every material lookup takes it.
// The first index whose abscissa is not below x is found by halving: the
// abscissas ascend, so "x > xs[i]" holds for a leading run of indices and
// fails from there on (it fails everywhere for a NaN x); bisection finds the
// end of that run in about log2(n) comparisons where a scan took one per row.
inline int32_t table_segment(double x, const double* xs, int32_t n) {
  int32_t index = 0;
  // Below the first row (and NaN) settled by that row alone: the common case
  // of the tables that begin in the infrared.
  if (n > 0 && x > xs[0]) {
    index = 1;
    int32_t remaining = n - 1;
    while (remaining > 0) {
      const int32_t half = remaining / 2;
      if (x > xs[index + half]) {
        index += half + 1;
        remaining -= half + 1;
      } else {
        remaining = half;
      }
    }
  }
  if (index == 0) {
    // Written as a negation so that an unordered comparison (x is NaN)
    // also lands outside the table.
    if (!(x >= xs[0])) return -1;
    return 0;
  }
  if (index == n) return -1;  // above the last abscissa
  return index;               // xs[index-1] < x <= xs[index]
}

// True when xs[0] < xs[1] < ... < xs[n-1], which table_segment relies on;
// the tables check it at compile time.
constexpr bool strictly_ascending(const double* xs, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    if (!(xs[i - 1] < xs[i])) return false;
  }
  return true;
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
