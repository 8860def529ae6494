// Small helpers for the optics tests: a stack given as (n, k, thickness) per
// medium, run through the coherent computation or the film-stack solver.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "coherent/coherent_stack.h"
#include "coherent/film_stack.h"
#include "complex/complex.h"
#include "stack/layer_stack.h"

namespace optics_test {

struct Medium {
  double n;
  double k;
  double thickness;  // um
};

using Triple = std::array<double, 3>;  // R, T, A

enum class Solver { coherent, film_stack };

inline const char* name(Solver s) { return s == Solver::coherent ? "coherent" : "film_stack"; }

inline Triple solve(Solver solver, const std::vector<Medium>& media, double wavelength, double angle,
                    int32_t polarization) {
  const int32_t count = static_cast<int32_t>(media.size());
  Triple out{};
  std::vector<double> thickness;
  for (const Medium& m : media) thickness.push_back(m.thickness);
  if (solver == Solver::coherent) {
    std::vector<kelvara::LayerIndex> layers(media.size());
    for (size_t j = 0; j < media.size(); ++j) {
      layers[j].index = kelvara::Complex(media[j].n, media[j].k);
      layers[j].n = media[j].n;
      layers[j].k = media[j].k;
    }
    kelvara::coherent_stack_rt(count, wavelength, angle, layers.data(), thickness.data(), polarization, out.data());
  } else {
    std::vector<kelvara::Complex> index;
    for (const Medium& m : media) index.emplace_back(m.n, m.k);
    kelvara::film_stack_rt(count, thickness.data(), index.data(), wavelength, angle, out.data(), polarization);
  }
  return out;
}

inline std::vector<Medium> reversed(std::vector<Medium> media) {
  return std::vector<Medium>(media.rbegin(), media.rend());
}

}  // namespace optics_test
