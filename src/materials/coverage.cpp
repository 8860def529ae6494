// Coverage of the built-in materials, from the switch points and tables the
// models themselves use.
#include "materials/coverage.h"

#include <algorithm>
#include <cmath>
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

// Appends the nodes of a table where the interpolated value kinks or steps,
// inside [shortest, longest].
void add_kinks(const TableRows& t, Beyond beyond, double shortest, double longest, std::vector<double>& out) {
  const auto slope = [&](int32_t i) {  // of the segment ending at node i
    return (t.value[i] - t.value[i - 1]) / (t.wavelength[i] - t.wavelength[i - 1]);
  };
  for (int32_t i = 0; i < t.size; ++i) {
    const double x = t.wavelength[i];
    if (!(x >= shortest && x <= longest)) continue;
    const bool end = i == 0 || i == t.size - 1;
    const bool step = end && beyond == Beyond::zero && t.value[i] != 0.0;
    const double left = i > 0 ? slope(i) : 0.0;
    const double right = i + 1 < t.size ? slope(i + 1) : 0.0;
    if (step || left != right) out.push_back(x);
  }
}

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

std::vector<double> material_nodes(int32_t material_code, double shortest, double longest) {
  std::vector<double> nodes;
  switch (material_code) {
    case KELVARA_SILICON:
    case KELVARA_SILICON_ALIAS:
    case KELVARA_DOPED_SILICON:
      // The lattice bands are added to k from the band gap on; the table
      // starts far beyond it.
      add_kinks(silicon_lattice_table(), Beyond::zero, shortest, longest, nodes);
      break;
    case KELVARA_FUSED_SILICA:
      add_kinks(silica_n_table(), Beyond::held, shortest, longest, nodes);
      add_kinks(silica_k_table(), Beyond::zero, shortest, longest, nodes);
      break;
    case KELVARA_SILICON_NITRIDE:
      add_kinks(nitride_n_table(), Beyond::held, shortest, longest, nodes);
      add_kinks(nitride_k_table(), Beyond::zero, shortest, longest, nodes);
      break;
    default:
      break;
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

}  // namespace kelvara
static_assert(kelvara::kMaxSwitchPoints == KELVARA_MAX_SWITCH_POINTS, "one capacity of the switch-point list");
