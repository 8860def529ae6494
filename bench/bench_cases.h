// The stacks and evaluations that the benchmarks time and the math-call census
// counts. Every case runs at 1 um, 300 K, 45 deg, mean of p and s.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stack/layer_stack.h"

namespace kelvara_bench {

constexpr double kWavelength = 1.0;     // um
constexpr double kTemperature = 300.0;  // K
constexpr double kAngle = 45.0;         // deg
constexpr int32_t kPolarization = 0;    // mean of p and s

// The arrays of one stack as the C API takes them (rows for layers 1 .. N-1).
struct StackArrays {
  std::vector<int32_t> material;
  std::vector<double> thickness;  // um
  std::vector<double> n_rows, k_rows;
  std::vector<double> donor, acceptor, electron, hole;  // cm^-3
  int32_t count() const { return static_cast<int32_t>(material.size()); }
  // Indices assembled once (doped form), for the optics-only evaluations.
  std::vector<kelvara::LayerIndex> layers() const;
};

// The arrays of a stack of material codes and thicknesses (um), with zero
// coefficient and doping rows.
StackArrays with_rows(std::vector<int32_t> material, std::vector<double> thickness);

// Vacuum | films cycling nitride 0.08, silicon 0.3, oxide 0.1 um | silicon.
StackArrays coherent_stack(int layer_count);

// Vacuum | oxide 0.1 | silicon 725 | nitride 0.08 | vacuum (um).
StackArrays wafer();

// "coherentN" or "wafer".
StackArrays stack_named(const std::string& name);

// The four hemispherical C API functions.
using HemiFunction = double (*)(int32_t, double, double, const int32_t*, const double*, int32_t, const double*,
                                const double*, const double*, const double*, const double*, const double*);
struct HemiCase {
  const char* name;
  HemiFunction function;
  bool coherent;
};
extern const HemiCase kHemiCases[4];

// One timed evaluation. `sqrt_calls` is the number of real square roots the
// optics take (one per complex square root); the compiler emits them as an
// instruction, so the census cannot count them at the call level.
struct Workload {
  std::string name;
  std::function<void()> run;
  long sqrt_calls;
};

// The library's evaluations, named "<kind>/<stack>": kinds coh and incoh
// (optics alone on assembled indices), film_stack, c_api_coh and c_api_incoh
// (whole C API calls, material models included) and the four hemispherical
// functions.
std::vector<Workload> library_workloads();

}  // namespace kelvara_bench
