#include "stack_indices.h"

#include <atomic>
#include <cstring>
#include <functional>

#include "kelvara/kelvara.h"
#include "stack_calls.h"

namespace kelvara::frontend::detail {

namespace {

// Layer 0 has no coefficient or doping row in the material-code functions.
bool incidence_reads_a_row(const LayerArrays& a) {
  return a.material[0] == KELVARA_USER_DISPERSION || (a.doped && a.material[0] == KELVARA_DOPED_SILICON);
}

// Keys kept per thread before the table starts afresh (1.6 MB of indices).
constexpr std::size_t kMaxKeys = 2048;

}  // namespace

std::size_t StackIndices::KeyHash::operator()(const std::pair<double, double>& key) const {
  std::uint64_t a, b;
  std::memcpy(&a, &key.first, sizeof a);
  std::memcpy(&b, &key.second, sizeof b);
  return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

std::uint64_t next_index_run() {
  static std::atomic<std::uint64_t> runs{0};
  return ++runs;
}

Rta StackIndices::rta(const LayerArrays& a, std::uint64_t run, const Point& p, Treatment treatment,
                      Polarization polarization) {
  // Stacks given by material codes whose incidence medium would read a row
  // make the material-code functions return NaN, which they are left to do.
  if (!a.by_index && (a.layer_count < 1 || a.layer_count > kMaxLayers || incidence_reads_a_row(a)))
    return stack_rta(a, p, treatment, polarization);
  // Wavelengths and temperatures of checked points are positive and finite:
  // equal keys have equal bits.
  const std::pair<double, double> key{p.wavelength_um, p.temperature_k};
  if (run != run_ || offsets_.size() >= kMaxKeys) {
    offsets_.clear();
    n_.clear();
    k_.clear();
    run_ = run;
  }
  const auto [where, added] = offsets_.emplace(key, n_.size());
  if (added) {
    // The indices the stack functions assemble (layer_indices, as the
    // index-level calls of the engine take them).
    const std::size_t at = n_.size();
    n_.resize(at + kMaxLayers);
    k_.resize(at + kMaxLayers);
    layer_indices(a, p.wavelength_um, p.temperature_k, n_.data() + at, k_.data() + at);
  }
  const std::size_t offset = where->second;
  double result[3];
  kelvara_stack_rta(a.layer_count, n_.data() + offset, k_.data() + offset, a.thickness.data(), p.wavelength_um,
                    p.angle_deg, static_cast<std::int32_t>(polarization),
                    treatment == Treatment::coherent ? KELVARA_COHERENT : KELVARA_INCOHERENT, result);
  return Rta{result[0], result[1], result[2]};
}

}  // namespace kelvara::frontend::detail
