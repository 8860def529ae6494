// Table lookup: segment search and straight-line interpolation, on small
// fixture tables whose values make every result checkable by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "materials/table.h"

namespace kelvara {
namespace {

// Wavelengths (um) and values; the slope of each segment is exact in binary.
constexpr int32_t kSize = 4;
constexpr double kXs[kSize] = {1.0, 2.0, 4.0, 8.0};
constexpr double kYs[kSize] = {10.0, 20.0, 10.0, 30.0};

double lookup(double x) { return table_interpolate(x, kXs, kYs, table_segment(x, kXs, kSize), kSize); }

TEST(TableSegment, IntervalEndingAtAbscissaAndOutside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x;
    int32_t segment;
  } cases[] = {
      {1.0, 0},                       // first abscissa exactly
      {std::nextafter(1.0, 2.0), 1},  // just above it
      {1.5, 1},
      {2.0, 1},  // an interior abscissa closes the interval ending there
      {std::nextafter(2.0, 3.0), 2},
      {4.0, 2},
      {8.0, 3},                        // last abscissa: the last interval, never kSize
      {std::nextafter(1.0, 0.0), -1},  // below the table
      {std::nextafter(8.0, 9.0), -1},  // above the table
      {-std::numeric_limits<double>::infinity(), -1},
      {std::numeric_limits<double>::infinity(), -1},
      {nan, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(table_segment(c.x, kXs, kSize), c.segment) << "x = " << c.x;
}

// Tables of every size up to 9 rows (odd and even halves of the search):
// at each abscissa, just beside it and between rows, the segment is the one
// whose interval (xs[i-1], xs[i]] holds x.
TEST(TableSegment, EverySizeAgreesWithTheIntervals) {
  const double xs[9] = {0.5, 0.75, 1.0, 2.0, 3.5, 4.0, 7.0, 9.0, 12.0};
  for (int32_t n = 1; n <= 9; ++n) {
    for (int32_t i = 0; i < n; ++i) {
      const double below = std::nextafter(xs[i], 0.0);
      const double above = std::nextafter(xs[i], 20.0);
      EXPECT_EQ(table_segment(xs[i], xs, n), i) << "n = " << n << ", x = xs[" << i << "]";
      EXPECT_EQ(table_segment(below, xs, n), i == 0 ? -1 : i) << "n = " << n << ", just below xs[" << i << "]";
      EXPECT_EQ(table_segment(above, xs, n), i + 1 == n ? -1 : i + 1) << "n = " << n << ", just above xs[" << i << "]";
    }
  }
}

TEST(TableInterpolate, StraightLinesInsideZeroOutside) {
  EXPECT_EQ(lookup(1.0), 10.0);  // segment 0 returns the first ordinate itself
  EXPECT_EQ(lookup(1.5), 15.0);
  EXPECT_EQ(lookup(2.0), 20.0);
  EXPECT_EQ(lookup(3.0), 15.0);  // falling segment
  EXPECT_EQ(lookup(6.0), 20.0);
  EXPECT_EQ(lookup(8.0), 30.0);
  EXPECT_NEAR(lookup(std::nextafter(1.0, 2.0)), 10.0, 1e-14);
  // No extrapolation, whatever the end values.
  EXPECT_EQ(lookup(0.5), 0.0);
  EXPECT_EQ(lookup(9.0), 0.0);
  EXPECT_EQ(lookup(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(TableInterpolate, OneEntryTable) {
  const double xs[1] = {0.5};
  const double ys[1] = {2.5};
  for (double x : {0.5, 0.4, 0.6}) {
    const double expected = x == 0.5 ? 2.5 : 0.0;
    EXPECT_EQ(table_interpolate(x, xs, ys, table_segment(x, xs, 1), 1), expected) << "x = " << x;
  }
}

}  // namespace
}  // namespace kelvara
