#include "stack/stack_indices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "kelvara/kelvara.h"
#include "stack/stack_calls.h"

namespace kelvara::frontend::detail {

namespace {

// Layer 0 has no coefficient or doping row in the material-code functions.
bool incidence_reads_a_row(const LayerArrays& a) {
  return a.material[0] == KELVARA_USER_DISPERSION || (a.doped && a.material[0] == KELVARA_DOPED_SILICON);
}

// Keys kept per thread before the table starts afresh; the table has twice
// as many entries, so that a search passes few others.
constexpr std::uint32_t kMaxKeys = 2048;
constexpr std::size_t kTableSize = 2 * kMaxKeys;

std::size_t slot_of(double wavelength, double temperature) {
  std::uint64_t a, b;
  std::memcpy(&a, &wavelength, sizeof a);
  std::memcpy(&b, &temperature, sizeof b);
  // The high bits of a multiplicative hash: neighbouring wavelengths differ
  // in their low mantissa bits.
  return static_cast<std::size_t>(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0x9E3779B97F4A7C15ull) >> 52) & (kTableSize - 1);
}

// Equal bit for bit: the indices depend on the arrays and the point alone.
bool same_arrays(const LayerArrays& a, const LayerArrays& b) {
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return a.layer_count == b.layer_count && a.doped == b.doped && a.by_index == b.by_index &&
         same(a.material, b.material) && same(a.thickness, b.thickness) && same(a.n_coefficients, b.n_coefficients) &&
         same(a.k_coefficients, b.k_coefficients) && same(a.donor_concentration, b.donor_concentration) &&
         same(a.acceptor_concentration, b.acceptor_concentration) &&
         same(a.free_electron_concentration, b.free_electron_concentration) &&
         same(a.free_hole_concentration, b.free_hole_concentration) && same(a.temperature_k, b.temperature_k) &&
         same(a.incidence_n_coefficients, b.incidence_n_coefficients) &&
         same(a.incidence_k_coefficients, b.incidence_k_coefficients);
}

}  // namespace

std::uint64_t next_index_run() {
  static std::atomic<std::uint64_t> runs{0};
  return ++runs;
}

void StackIndices::start_afresh(std::uint64_t run, const LayerArrays& arrays) {
  // Doped layers take the free carriers of each point's temperature, data
  // materials the indices of its wavelength: such arrays change from point
  // to point, and equal arrays at one point say nothing of the others.
  const bool fixed = !arrays.doped && !arrays.by_index;
  if (fixed && arrays_kept_ && keys_ < kMaxKeys && same_arrays(arrays, arrays_)) {
    run_ = run;
    return;
  }
  arrays_kept_ = fixed;
  if (fixed) arrays_ = arrays;
  const std::int32_t layer_count = arrays.layer_count;
  if (table_.empty()) table_.resize(kTableSize);
  if (++mark_ == 0) {
    // Marks wrapped around: forget every entry once.
    std::fill(table_.begin(), table_.end(), Entry{});
    mark_ = 1;
  }
  keys_ = 0;
  last_valid_ = false;
  run_ = run;
  stride_ = static_cast<std::size_t>(std::max<std::int32_t>(layer_count, 1));
  n_.resize(kMaxKeys * stride_);
  k_.resize(kMaxKeys * stride_);
}

std::size_t StackIndices::lookup(const LayerArrays& a, std::uint64_t run, const Point& p) {
  // Wavelengths and temperatures of checked points are positive and finite:
  // equal keys have equal bits.
  if (run != run_ || keys_ >= kMaxKeys) start_afresh(run, a);
  std::size_t slot = slot_of(p.wavelength_um, p.temperature_k);
  while (table_[slot].mark == mark_ &&
         !(table_[slot].wavelength == p.wavelength_um && table_[slot].temperature == p.temperature_k))
    slot = (slot + 1) & (kTableSize - 1);
  Entry& entry = table_[slot];
  if (entry.mark != mark_) {
    // The indices the stack functions assemble (layer_indices, as the
    // index-level calls of the engine take them).
    entry = Entry{p.wavelength_um, p.temperature_k, keys_++, mark_};
    const std::size_t offset = entry.key * stride_;
    const bool same_wavelength = last_valid_ && last_wavelength_ == p.wavelength_um;
    layer_indices(a, p.wavelength_um, p.temperature_k, n_.data() + offset, k_.data() + offset,
                  same_wavelength ? n_.data() + last_offset_ : nullptr,
                  same_wavelength ? k_.data() + last_offset_ : nullptr);
    last_valid_ = true;
    last_wavelength_ = p.wavelength_um;
    last_offset_ = offset;
  }
  return entry.key * stride_;
}

void StackIndices::indices(const LayerArrays& a, std::uint64_t run, const Point& p, double* n, double* k) {
  const std::size_t offset = lookup(a, run, p);
  const auto layers = static_cast<std::size_t>(a.layer_count);
  std::copy(n_.begin() + static_cast<std::ptrdiff_t>(offset), n_.begin() + static_cast<std::ptrdiff_t>(offset + layers),
            n);
  std::copy(k_.begin() + static_cast<std::ptrdiff_t>(offset), k_.begin() + static_cast<std::ptrdiff_t>(offset + layers),
            k);
}

Rta StackIndices::rta(const LayerArrays& a, std::uint64_t run, const Point& p, const Treatment& treatment,
                      Polarization polarization) {
  // Stacks given by material codes whose incidence medium would read a row
  // make the material-code functions return NaN, which they are left to do.
  if (treatment.solver != Solver::general && !a.by_index &&
      (a.layer_count < 1 || a.layer_count > kMaxLayers || incidence_reads_a_row(a)))
    return stack_rta(a, p, treatment, polarization);
  const std::size_t offset = lookup(a, run, p);
  if (treatment.solver == Solver::general) {
    Rta r{};
    general_rta(a, treatment, 1, n_.data() + offset, k_.data() + offset, &p.wavelength_um, &p.angle_deg, polarization,
                &r.R, &r.T, &r.A);
    return r;
  }
  // The DLL's thick-substrate computation on the same indices (the same bits
  // as its material-code entries).
  double result[3];
  kelvara_stack_rta(a.layer_count, n_.data() + offset, k_.data() + offset, a.thickness.data(), p.wavelength_um,
                    p.angle_deg, static_cast<std::int32_t>(polarization), KELVARA_INCOHERENT, result);
  return Rta{result[0], result[1], result[2]};
}

}  // namespace kelvara::frontend::detail
