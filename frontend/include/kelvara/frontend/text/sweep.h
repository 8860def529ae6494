// Value lists written on a command line, and grids built from them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "kelvara/frontend/engine/points.h"

namespace kelvara::frontend {

// Largest number of values one list, and of points one grid, may hold.
inline constexpr std::size_t kMaxSweepPoints = 10'000'000;

// Comma-separated items, each a number or a range start:stop:step. A range
// holds start + i*step for i = 0, 1, ... while the value does not pass stop
// (stop is included when it lies on the step, within 1e-9 of a step). The step
// must be non-zero and point from start towards stop. Throws InputError naming
// `option` (e.g. "--wavelength"), also for more than kMaxSweepPoints values.
// A long range is laid out on up to `threads` threads (0: every hardware
// thread), with the same values.
std::vector<double> parse_values(std::string_view text, std::string_view option, unsigned threads = 1);

// The same for at most `max_values` values (checked before a range is laid
// out).
std::vector<double> parse_values_at_most(std::string_view text, std::string_view option, std::size_t max_values,
                                         unsigned threads = 1);

// Every combination, temperature outermost, then angle, wavelength innermost
// (one spectrum after another). Throws InputError when it exceeds
// kMaxSweepPoints.
std::vector<Point> make_grid(const std::vector<double>& wavelengths_um, const std::vector<double>& angles_deg,
                             const std::vector<double>& temperatures_k);

// The points of make_grid, in the same order, made one at a time when asked
// for: a sweep of millions of points costs no memory per point.
class Grid {
 public:
  // Throws InputError, as make_grid does, when the grid exceeds kMaxSweepPoints.
  Grid(std::vector<double> wavelengths_um, std::vector<double> angles_deg, std::vector<double> temperatures_k);

  std::size_t size() const { return size_; }
  Point operator[](std::size_t i) const {
    const std::size_t w = wavelengths_.size();
    const std::size_t a = angles_.size();
    return Point{wavelengths_[i % w], angles_[(i / w) % a], temperatures_[i / (w * a)]};
  }
  // Points [begin, end) written to out[0 .. end-begin-1].
  void fill(std::size_t begin, std::size_t end, Point* out) const;

  const std::vector<double>& wavelengths_um() const { return wavelengths_; }
  const std::vector<double>& angles_deg() const { return angles_; }
  const std::vector<double>& temperatures_k() const { return temperatures_; }

 private:
  std::vector<double> wavelengths_;
  std::vector<double> angles_;
  std::vector<double> temperatures_;
  std::size_t size_ = 0;
};

}  // namespace kelvara::frontend
