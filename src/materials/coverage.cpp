// Coverage of the built-in materials, from the switch points and tables the
// models themselves use.
#include "materials/coverage.h"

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

}  // namespace kelvara
static_assert(kelvara::kMaxSwitchPoints == KELVARA_MAX_SWITCH_POINTS, "one capacity of the switch-point list");
