// Points seen through size() and operator[], so that one scan serves a plain
// array of points and a Grid that makes its points when asked for them.
#pragma once

#include <cstddef>

#include "kelvara/frontend/engine/points.h"

namespace kelvara::frontend::detail {

struct PointArray {
  const Point* points;
  std::size_t count;

  std::size_t size() const { return count; }
  const Point& operator[](std::size_t i) const { return points[i]; }
};

}  // namespace kelvara::frontend::detail
