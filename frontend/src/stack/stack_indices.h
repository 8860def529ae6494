// R, T, A of a stack through its per-layer indices, kept per (wavelength,
// temperature) for the points that follow: a sweep over angles evaluates the
// material models once per wavelength and temperature, not once per angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/arrays.h"

namespace kelvara::frontend::detail {

class StackIndices {
 public:
  // What stack_rta gives at `point` (the same bits: the indices are those the
  // material-code functions assemble). `run` names the arrays: a new run, or
  // another (wavelength, temperature), evaluates the indices afresh.
  Rta rta(const LayerArrays& arrays, std::uint64_t run, const Point& point, const Treatment& treatment,
          Polarization polarization);

  // n and k of every layer at the point (what layer_indices gives), copied to
  // n[0 .. layer_count) and k[...].
  void indices(const LayerArrays& arrays, std::uint64_t run, const Point& point, double* n, double* k);

 private:
  // (wavelength, temperature) -> the key's place in n_ and k_, in an open
  // table of fixed size: a point costs no allocation. An entry counts only
  // when its mark is the table's current one, so starting afresh is a new
  // mark, not a sweep over the table.
  struct Entry {
    double wavelength = 0.0;
    double temperature = 0.0;
    std::uint32_t key = 0;   // index of the key's indices: n_[key * stride_ ...]
    std::uint32_t mark = 0;  // 0: never used
  };
  void start_afresh(std::uint64_t run, const LayerArrays& arrays);
  // The offset of the point's indices in n_ and k_, evaluated if not held.
  std::size_t lookup(const LayerArrays& arrays, std::uint64_t run, const Point& point);

  std::uint64_t run_ = 0;
  // The key evaluated last under the current mark (its wavelength's
  // wavelength-only layers serve the next key at that wavelength: a sweep
  // over temperatures at each wavelength evaluates them once).
  bool last_valid_ = false;
  double last_wavelength_ = 0.0;
  std::size_t last_offset_ = 0;
  // The arrays of the current run when they are the same at every point (no
  // doped layer, no data material): a following run on equal arrays keeps the
  // indices, so that a sweep cut into chunks, one run each, evaluates a
  // (wavelength, temperature) once per thread rather than once per chunk.
  LayerArrays arrays_;
  bool arrays_kept_ = false;
  std::uint32_t mark_ = 0;
  std::uint32_t keys_ = 0;  // keys held under the current mark
  std::size_t stride_ = 0;  // indices per key: the stack's layer count
  std::vector<Entry> table_;
  std::vector<double> n_, k_;  // [key][layer]
};

// A number naming one evaluation run, distinct from every other run's.
std::uint64_t next_index_run();

}  // namespace kelvara::frontend::detail
