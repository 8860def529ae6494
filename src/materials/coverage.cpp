// Coverage of the built-in materials, from the switch points and tables the
// models themselves use.
#include "materials/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "kelvara/kelvara.h"
#include "materials/doped_silicon.h"
#include "materials/silicon.h"
#include "materials/tabulated.h"

namespace kelvara {

namespace {

MaterialCoverage covering(double shortest, double longest, std::initializer_list<double> points) {
  MaterialCoverage c{shortest, longest, 0, {}};
  for (double p : points) c.switch_points[c.count++] = p;
  return c;
}

// Beyond its ends a table's constant is held at the end value (n) or is 0 (k).
enum class Beyond { held, zero };

// The first node at index i or after of a table where the interpolated
// value kinks or steps, inside [shortest, longest]; t.size when none.
int32_t next_kink(const TableRows& t, Beyond beyond, double shortest, double longest, int32_t i) {
  const auto slope = [&](int32_t j) {  // of the segment ending at node j
    return (t.value[j] - t.value[j - 1]) / (t.wavelength[j] - t.wavelength[j - 1]);
  };
  for (; i < t.size; ++i) {
    const double x = t.wavelength[i];
    if (!(x >= shortest && x <= longest)) continue;
    const bool end = i == 0 || i == t.size - 1;
    const bool step = end && beyond == Beyond::zero && t.value[i] != 0.0;
    const double left = i > 0 ? slope(i) : 0.0;
    const double right = i + 1 < t.size ? slope(i + 1) : 0.0;
    if (step || left != right) return i;
  }
  return t.size;
}

// A table's kinks, walked in ascending order.
struct KinkWalk {
  TableRows table;
  Beyond beyond;
  int32_t at;
};

}  // namespace

MaterialCoverage material_coverage(int32_t material_code) {
  switch (material_code) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS: {
      // Below kSiliconShortestUm the index formula nears its pole; beyond the
      // lattice table its term is 0.
      const TableSpan lattice = silicon_lattice_span();
      return covering(kSiliconShortestUm, lattice.last,
                      {kSiliconNShortEnd, kSiliconKShortEnd, kSiliconNLongStart, lattice.first, kSiliconNHeldFrom});
    }
    case KELVARA_DOPED_SILICON: {
      const TableSpan lattice = silicon_lattice_span();
      return covering(
          kSiliconShortestUm, lattice.last,
          {kDopedSiliconNShortEnd, kDopedSiliconKShortEnd, kDopedSiliconNLongStart, lattice.first, kSiliconNHeldFrom});
    }
    case KELVARA_FUSED_SILICA: {
      // The n table; k's first straight segment starts below it.
      const TableSpan n = silica_n_span();
      return covering(n.first, n.last, {silica_k_first_segment_end()});
    }
    case KELVARA_SILICON_NITRIDE: {
      // Beyond its tables the film is transparent with n held: covered, with
      // no upper limit.
      const TableSpan n = nitride_n_span();
      return covering(n.first, HUGE_VAL, {nitride_k_span().last, n.last});
    }
    default:
      return covering(0.0, HUGE_VAL, {});
  }
}

int32_t material_nodes(int32_t material_code, double shortest, double longest, double* out, int32_t capacity) {
  // At most two tables (n and k), each ascending: their kinks are merged as
  // they are walked, without a list.
  KinkWalk walks[2];
  int walk_count = 0;
  switch (material_code) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS:
    case KELVARA_DOPED_SILICON:
      // The lattice bands are added to k from the band gap on; the table
      // starts far beyond it.
      walks[walk_count++] = KinkWalk{silicon_lattice_table(), Beyond::zero, 0};
      break;
    case KELVARA_FUSED_SILICA:
      walks[walk_count++] = KinkWalk{silica_n_table(), Beyond::held, 0};
      walks[walk_count++] = KinkWalk{silica_k_table(), Beyond::zero, 0};
      break;
    case KELVARA_SILICON_NITRIDE:
      walks[walk_count++] = KinkWalk{nitride_n_table(), Beyond::held, 0};
      walks[walk_count++] = KinkWalk{nitride_k_table(), Beyond::zero, 0};
      break;
    default:
      break;
  }
  for (int w = 0; w < walk_count; ++w) walks[w].at = next_kink(walks[w].table, walks[w].beyond, shortest, longest, 0);
  int32_t count = 0;
  double last = 0.0;
  while (true) {
    KinkWalk* next = nullptr;
    for (int w = 0; w < walk_count; ++w)
      if (walks[w].at < walks[w].table.size &&
          (next == nullptr || walks[w].table.wavelength[walks[w].at] < next->table.wavelength[next->at]))
        next = &walks[w];
    if (next == nullptr) break;
    const double x = next->table.wavelength[next->at];
    next->at = next_kink(next->table, next->beyond, shortest, longest, next->at + 1);
    if (count > 0 && x == last) continue;
    if (out != nullptr && count < capacity) out[count] = x;
    ++count;
    last = x;
  }
  return count;
}

int32_t material_switch_points_at(int32_t material_code, double temperature, double* out, int32_t capacity) {
  if (!(temperature > 0.0 && temperature < HUGE_VAL)) return -1;  // also NaN
  double k_short_end = 0.0;  // where band-gap absorption takes over from the short-wavelength fit
  switch (material_code) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS:
      k_short_end = kSiliconKShortEnd;
      break;
    case KELVARA_DOPED_SILICON:
      k_short_end = kDopedSiliconKShortEnd;
      break;
    default:
      return 0;
  }
  double thresholds[kSiliconAbsorptionThresholds];
  if (material_code == KELVARA_DOPED_SILICON)
    doped_silicon_absorption_thresholds(temperature, thresholds);
  else
    silicon_absorption_thresholds(temperature, thresholds);
  const double longest = material_coverage(material_code).longest;
  int32_t count = 0;
  for (double x : thresholds) {
    if (!(x > k_short_end && x < longest)) continue;
    if (out && count < capacity) out[count] = x;
    ++count;
  }
  return count;
}

}  // namespace kelvara
static_assert(kelvara::kMaxSwitchPoints == KELVARA_MAX_SWITCH_POINTS, "one capacity of the switch-point list");
static_assert(kelvara::kMaxTemperatureSwitchPoints == KELVARA_MAX_TEMPERATURE_SWITCH_POINTS,
              "one capacity of the temperature-dependent switch-point list");
static_assert(kelvara::kSiliconAbsorptionThresholds <= kelvara::kMaxTemperatureSwitchPoints,
              "every threshold fits the list");
