// R, T, A of a stack through its per-layer indices, kept per (wavelength,
// temperature) for the points that follow: a sweep over angles evaluates the
// material models once per wavelength and temperature, not once per angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/engine.h"

namespace kelvara::frontend::detail {

class StackIndices {
 public:
  // What stack_rta gives at `point` (the same bits: the indices are those the
  // material-code functions assemble). `run` names the arrays: a new run, or
  // another (wavelength, temperature), evaluates the indices afresh.
  Rta rta(const LayerArrays& arrays, std::uint64_t run, const Point& point, Treatment treatment,
          Polarization polarization);

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<double, double>& key) const;
  };
  std::uint64_t run_ = 0;
  // (wavelength, temperature) -> offset of its indices in n_ and k_; cleared
  // when full, so that memory stays bounded however long the run.
  std::unordered_map<std::pair<double, double>, std::size_t, KeyHash> offsets_;
  std::vector<double> n_, k_;
};

// A number naming one evaluation run, distinct from every other run's.
std::uint64_t next_index_run();

}  // namespace kelvara::frontend::detail
