// kelvara_material_coverage and kelvara_material_nodes: the switch points and
// table nodes they report are where n or k of the material actually kinks or
// steps, found by probing the index the stack functions use, and the calls
// write no more than their capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "kelvara/kelvara.h"

// Heap allocations of this test program, counted: the C API promises none.
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler would see free() take what
// operator new returned and warn of a mismatch it cannot see is none.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Coverage {
  double shortest = 0.0;
  double longest = 0.0;
  std::vector<double> points;
};

Coverage coverage(int32_t code) {
  Coverage c;
  double points[KELVARA_MAX_SWITCH_POINTS];
  const int32_t count = kelvara_material_coverage(code, &c.shortest, &c.longest, points, KELVARA_MAX_SWITCH_POINTS);
  EXPECT_GE(count, 0);
  EXPECT_LE(count, KELVARA_MAX_SWITCH_POINTS);
  c.points.assign(points, points + count);
  return c;
}

// n (component 0) or k (component 1) of the complex index of a layer of `code` as the stack functions
// assemble it; doped silicon without carriers is its undoped background.
double index_component(int32_t code, double wavelength, double temperature, int component) {
  const double no_doping[4] = {0.0, 0.0, 0.0, 0.0};
  double nk[2];
  kelvara_layer_index(code, wavelength, temperature, nullptr, nullptr, no_doping, nk);
  return nk[component];
}

// |f(x - h) - 2 f(x) + f(x + h)|: about |f''| h^2 where f is smooth, the
// change of slope times h at a kink inside (x - h, x + h), the jump at a step.
double second_difference(int32_t code, double temperature, int component, double x, double h) {
  const auto f = [&](double w) { return index_component(code, w, temperature, component); };
  return std::fabs(f(x - h) - 2.0 * f(x) + f(x + h));
}

// True when n or k kinks or steps at x: at a probe step h of at most 1e-9 x
// the second difference at x stands far above those a few steps either side
// and above rounding, which places the switch within 1e-9 x of x. Steps that
// would reach another wavelength of `avoid` are not taken, so that switch
// points 1e-9 µm apart are told apart.
bool switches_at(int32_t code, double temperature, double x, const std::vector<double>& avoid) {
  for (double h : {1e-11 * x, 1e-10 * x, 1e-9 * x}) {
    if (std::any_of(avoid.begin(), avoid.end(),
                    [&](double other) { return other != x && std::fabs(other - x) < 8.0 * h; }))
      break;
    for (int component = 0; component < 2; ++component) {
      const double at = second_difference(code, temperature, component, x, h);
      double beside =
          4.0 * std::numeric_limits<double>::epsilon() * std::fabs(index_component(code, x, temperature, component));
      for (double offset : {-5.0, -3.0, 3.0, 5.0})
        beside = std::max(beside, second_difference(code, temperature, component, x + offset * h, h));
      if (at > 10.0 * beside) return true;
    }
  }
  return false;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every switch point, and the long end where it is finite, is a kink or a
// step of n or k at both temperatures; so is the short end of the tabulated
// materials (their tables start there; silicon's short end is a limit of
// validity, not a switch). The points ascend inside the covered range.
TEST(MaterialCoverage, ReportedPointsAreWhereTheIndexSwitches) {
  const std::vector<double> silicon = coverage(KELVARA_SILICON).points;
  const std::vector<double> doped = coverage(KELVARA_DOPED_SILICON).points;
  const struct {
    int32_t code;
    bool table_starts_at_short_end;
  } cases[] = {{KELVARA_SILICON, false},
               {KELVARA_SILICON_ALIAS, false},
               {KELVARA_DOPED_SILICON, false},
               {KELVARA_FUSED_SILICA, true},
               {KELVARA_SILICON_NITRIDE, true}};
  for (const auto& c : cases) {
    const Coverage covered = coverage(c.code);
    ASSERT_FALSE(covered.points.empty()) << c.code;
    EXPECT_TRUE(std::is_sorted(covered.points.begin(), covered.points.end())) << c.code;
    EXPECT_LT(covered.shortest, covered.points.front()) << c.code;
    EXPECT_GT(covered.longest, covered.points.back()) << c.code;
    std::vector<double> probed = covered.points;
    if (std::isfinite(covered.longest)) probed.push_back(covered.longest);
    if (c.table_starts_at_short_end) probed.push_back(covered.shortest);
    const std::vector<double> avoid = joined(joined(probed, silicon), doped);
    for (double temperature : {300.0, 1000.0})
      for (double x : probed) EXPECT_TRUE(switches_at(c.code, temperature, x, avoid)) << c.code << " at " << x;
  }
}

// Silicon and doped silicon switch at different wavelengths (0.84 against
// 0.840000001 µm and so on): neither index switches at the other's points.
TEST(MaterialCoverage, SiliconAndDopedSiliconSwitchAtTheirOwnPoints) {
  const std::vector<double> silicon = coverage(KELVARA_SILICON).points;
  const std::vector<double> doped = coverage(KELVARA_DOPED_SILICON).points;
  const std::vector<double> avoid = joined(silicon, doped);
  std::size_t differing = 0;
  for (double x : silicon) {
    if (std::find(doped.begin(), doped.end(), x) != doped.end()) continue;
    ++differing;
    EXPECT_FALSE(switches_at(KELVARA_DOPED_SILICON, 1000.0, x, avoid)) << x;
  }
  for (double x : doped) {
    if (std::find(silicon.begin(), silicon.end(), x) == silicon.end()) {
      EXPECT_FALSE(switches_at(KELVARA_SILICON, 1000.0, x, avoid)) << x;
    }
  }
  EXPECT_EQ(differing, 3u);
}

// The covered range: silicon's n is finite at its short end, and not a number
// a little below it, between the formula's pole (0.34 µm) and 0.21 µm; vacuum, the user dispersion and unknown codes
// cover everything without switch points.
TEST(MaterialCoverage, RangesAndCodesWithoutAModel) {
  const Coverage si = coverage(KELVARA_SILICON);
  EXPECT_TRUE(std::isfinite(kelvara_silicon_n(300.0, si.shortest)));
  EXPECT_TRUE(std::isnan(kelvara_silicon_n(300.0, 0.3)));
  for (int32_t code : {int32_t{KELVARA_VACUUM}, int32_t{KELVARA_USER_DISPERSION}, int32_t{99}}) {
    const Coverage c = coverage(code);
    EXPECT_EQ(c.shortest, 0.0);
    EXPECT_EQ(c.longest, HUGE_VAL);
    EXPECT_TRUE(c.points.empty());
  }
}

// Only `capacity` points are written; the count says how many there are;
// null pointers and a capacity of 0 or less are not written through.
TEST(MaterialCoverage, WritesNoMoreThanItsCapacity) {
  const std::size_t all = coverage(KELVARA_SILICON).points.size();
  double points[4] = {-1.0, -1.0, -1.0, -1.0};
  EXPECT_EQ(kelvara_material_coverage(KELVARA_SILICON, nullptr, nullptr, points + 1, 2), static_cast<int32_t>(all));
  EXPECT_EQ(points[0], -1.0);
  EXPECT_GT(points[1], 0.0);
  EXPECT_GT(points[2], points[1]);
  EXPECT_EQ(points[3], -1.0);
  double untouched = -1.0;
  EXPECT_EQ(kelvara_material_coverage(KELVARA_SILICON, nullptr, nullptr, &untouched, 0), static_cast<int32_t>(all));
  EXPECT_EQ(kelvara_material_coverage(KELVARA_SILICON, nullptr, nullptr, &untouched, -5), static_cast<int32_t>(all));
  EXPECT_EQ(untouched, -1.0);
  EXPECT_EQ(kelvara_material_coverage(KELVARA_SILICON, nullptr, nullptr, nullptr, 8), static_cast<int32_t>(all));
}

std::vector<double> nodes(int32_t code, double shortest, double longest) {
  const int32_t count = kelvara_material_nodes(code, shortest, longest, nullptr, 0);
  EXPECT_GE(count, 0);
  std::vector<double> out(static_cast<std::size_t>(std::max(count, 0)));
  EXPECT_EQ(kelvara_material_nodes(code, shortest, longest, out.data(), count), count);
  return out;
}

// Every node is a kink or step of n or k; they ascend, once each, inside the
// range asked for. For the materials made of tables alone (silica, nitride)
// none is missing: between neighbouring nodes and switch points n and k are
// straight lines. Silicon's lattice table has a node for most of its 72 rows.
TEST(MaterialNodes, ReportedNodesAreKinksAndNoKinkIsMissing) {
  for (int32_t code : {int32_t{KELVARA_SILICON}, int32_t{KELVARA_SILICON_ALIAS}, int32_t{KELVARA_DOPED_SILICON},
                       int32_t{KELVARA_FUSED_SILICA}, int32_t{KELVARA_SILICON_NITRIDE}}) {
    const Coverage covered = coverage(code);
    const double longest = std::isfinite(covered.longest) ? covered.longest : 2.0;
    const std::vector<double> found = nodes(code, covered.shortest, longest);
    ASSERT_GT(found.size(), 10u) << code;
    EXPECT_TRUE(std::adjacent_find(found.begin(), found.end(), std::greater_equal<double>()) == found.end()) << code;
    EXPECT_GE(found.front(), covered.shortest) << code;
    EXPECT_LE(found.back(), longest) << code;
    const std::vector<double> avoid = joined(found, covered.points);
    for (double x : found) EXPECT_TRUE(switches_at(code, 300.0, x, avoid)) << code << " at " << x;
    if (code == KELVARA_SILICON || code == KELVARA_SILICON_ALIAS || code == KELVARA_DOPED_SILICON) {
      EXPECT_GT(found.size(), 60u);
      continue;
    }
    std::vector<double> knots = joined(joined(found, covered.points), {covered.shortest, longest});
    std::sort(knots.begin(), knots.end());
    knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
    for (std::size_t i = 0; i + 1 < knots.size(); ++i)
      for (int component = 0; component < 2; ++component) {
        // Just inside the ends: n or k may step at a knot.
        const double a = std::nextafter(knots[i], HUGE_VAL), b = std::nextafter(knots[i + 1], 0.0);
        const double fa = index_component(code, a, 300.0, component);
        const double fb = index_component(code, b, 300.0, component);
        for (double t : {0.25, 0.5, 0.75}) {
          const double line = fa + t * (fb - fa);
          EXPECT_NEAR(index_component(code, a + t * (b - a), 300.0, component), line,
                      1e-12 * std::max(std::fabs(fa), std::fabs(fb)))
              << code << " component " << component << " between " << a << " and " << b;
        }
      }
  }
}

// A sub-range gives the nodes inside it, ends included; only `capacity` nodes
// are written; a reversed or NaN range gives -1 and writes nothing; codes
// without tables have no nodes.
TEST(MaterialNodes, RangesCapacityAndBadInput) {
  const std::vector<double> all = nodes(KELVARA_FUSED_SILICA, 0.0, HUGE_VAL);
  const std::vector<double> band = nodes(KELVARA_FUSED_SILICA, 8.0, 10.0);
  std::vector<double> expected;
  std::copy_if(all.begin(), all.end(), std::back_inserter(expected), [](double x) { return x >= 8.0 && x <= 10.0; });
  EXPECT_EQ(band, expected);
  EXPECT_EQ(band.front(), 8.0);
  EXPECT_EQ(band.back(), 10.0);

  double out[4] = {-1.0, -1.0, -1.0, -1.0};
  const int32_t count = static_cast<int32_t>(all.size());
  EXPECT_EQ(kelvara_material_nodes(KELVARA_FUSED_SILICA, 0.0, HUGE_VAL, out + 1, 2), count);
  EXPECT_EQ(out[0], -1.0);
  EXPECT_EQ(out[1], all[0]);
  EXPECT_EQ(out[2], all[1]);
  EXPECT_EQ(out[3], -1.0);
  for (int32_t capacity : {0, -3})
    EXPECT_EQ(kelvara_material_nodes(KELVARA_FUSED_SILICA, 0.0, HUGE_VAL, out, capacity), count);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& range : {std::pair{10.0, 8.0}, std::pair{nan, 8.0}, std::pair{8.0, nan}})
    EXPECT_EQ(kelvara_material_nodes(KELVARA_FUSED_SILICA, range.first, range.second, out, 4), -1);
  EXPECT_EQ(out[0], -1.0);
  EXPECT_EQ(out[3], -1.0);
  for (int32_t code : {int32_t{KELVARA_VACUUM}, int32_t{KELVARA_USER_DISPERSION}, int32_t{99}})
    EXPECT_EQ(kelvara_material_nodes(code, 0.0, HUGE_VAL, out, 4), 0) << code;
}

// The header says no function allocates; kelvara_material_nodes once built a
// list on the heap for every call (nine allocations for silica).
TEST(MaterialNodes, AllocateNothing) {
  double out[512];
  for (int32_t code : {int32_t{KELVARA_SILICON}, int32_t{KELVARA_FUSED_SILICA}, int32_t{KELVARA_SILICON_NITRIDE},
                       int32_t{KELVARA_DOPED_SILICON}}) {
    const long before = allocations.load();
    const int32_t count = kelvara_material_nodes(code, 0.0, HUGE_VAL, out, 512);
    const int32_t counted = kelvara_material_nodes(code, 0.0, HUGE_VAL, nullptr, 0);
    EXPECT_EQ(allocations.load() - before, 0) << code;
    EXPECT_GT(count, 0) << code;
    EXPECT_EQ(count, counted) << code;
  }
}

}  // namespace

namespace {

// Silicon's band-gap absorption thresholds at temperature T, from the band gap
// law and phonon temperatures of the model, written out independently:
// E_g(T) = 1.155 - 4.73e-4 T^2 / (T + 635) eV, phonon energies k_B theta with
// theta = 212, 670, 1050, 1420 K, lambda = h c / E (the model's constants
// are older values of k_B, h and c: agreement to 1e-6).
std::vector<double> expected_thresholds(double temperature) {
  const double gap = 1.155 - 4.73e-4 * temperature * temperature / (temperature + 635.0);
  const double boltzmann = 8.617333262e-5;  // eV/K
  const double hc = 1.239841984;            // eV µm
  std::vector<double> out;
  for (double energy : {gap + boltzmann * 670.0, gap + boltzmann * 212.0, gap - boltzmann * 212.0,
                        gap - boltzmann * 670.0, gap - boltzmann * 1050.0, gap - boltzmann * 1420.0})
    if (energy > 0.0 && hc / energy > 0.9 && hc / energy < 25.0) out.push_back(hc / energy);
  return out;
}

std::vector<double> switch_points_at(int32_t code, double temperature) {
  const int32_t count = kelvara_material_switch_points_at(code, temperature, nullptr, 0);
  EXPECT_GE(count, 0);
  EXPECT_LE(count, KELVARA_MAX_TEMPERATURE_SWITCH_POINTS);
  double points[KELVARA_MAX_TEMPERATURE_SWITCH_POINTS];
  EXPECT_EQ(kelvara_material_switch_points_at(code, temperature, points, KELVARA_MAX_TEMPERATURE_SWITCH_POINTS), count);
  return std::vector<double>(points, points + std::clamp(count, 0, KELVARA_MAX_TEMPERATURE_SWITCH_POINTS));
}

// The switch points that move with temperature are silicon's absorption
// thresholds, the same for doped silicon; the four where a term rising as
// the square root of the excess energy sets in are where k kinks, probed; a
// gap law extrapolated past zero leaves none; the other materials have none.
TEST(MaterialSwitchPointsAt, SiliconsAbsorptionThresholdsMoveWithTemperature) {
  for (double temperature : {300.0, 1000.0, 1500.0}) {
    const std::vector<double> expected = expected_thresholds(temperature);
    ASSERT_EQ(expected.size(), 6u) << temperature;
    for (int32_t code : {int32_t{KELVARA_SILICON}, int32_t{KELVARA_SILICON_ALIAS}, int32_t{KELVARA_DOPED_SILICON}}) {
      const std::vector<double> found = switch_points_at(code, temperature);
      ASSERT_EQ(found.size(), expected.size()) << code << " at " << temperature << " K";
      for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i] / expected[i], 1.0, 1e-6) << code << " at " << temperature << " K, threshold " << i;
      std::vector<double> avoid = found;  // the other thresholds and the fixed switch points
      double fixed[KELVARA_MAX_SWITCH_POINTS];
      const int32_t count = kelvara_material_coverage(code, nullptr, nullptr, fixed, KELVARA_MAX_SWITCH_POINTS);
      avoid.insert(avoid.end(), fixed, fixed + std::clamp(count, 0, KELVARA_MAX_SWITCH_POINTS));
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(switches_at(code, temperature, found[i], avoid))
            << code << " at " << temperature << " K, threshold " << found[i];
    }
  }
  // At 300 K the thresholds lie between 1.062 and 1.256 µm, moving to longer
  // wavelengths as the gap narrows with temperature.
  const std::vector<double> cold = switch_points_at(KELVARA_SILICON, 300.0);
  const std::vector<double> hot = switch_points_at(KELVARA_SILICON, 1000.0);
  EXPECT_NEAR(cold.front(), 1.0622, 1e-4);
  EXPECT_NEAR(cold.back(), 1.2560, 1e-4);
  for (std::size_t i = 0; i < cold.size(); ++i) EXPECT_GT(hot[i], cold[i]);
  EXPECT_EQ(kelvara_material_switch_points_at(KELVARA_SILICON, 5000.0, nullptr, 0), 0);
  for (int32_t code : {int32_t{KELVARA_VACUUM}, int32_t{KELVARA_FUSED_SILICA}, int32_t{KELVARA_SILICON_NITRIDE},
                       int32_t{KELVARA_USER_DISPERSION}, int32_t{99}, int32_t{-1}})
    EXPECT_EQ(kelvara_material_switch_points_at(code, 300.0, nullptr, 0), 0) << code;
}

// Out of contract: a temperature that is not positive and finite gives -1 and
// writes nothing; only `capacity` points are written; nothing is allocated.
TEST(MaterialSwitchPointsAt, BadTemperaturesAndCapacity) {
  double points[8] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  const long before = allocations.load();
  for (double temperature : {0.0, -300.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL})
    EXPECT_EQ(kelvara_material_switch_points_at(KELVARA_SILICON, temperature, points, 8), -1) << temperature;
  for (double p : points) EXPECT_EQ(p, -1.0);
  EXPECT_EQ(kelvara_material_switch_points_at(KELVARA_DOPED_SILICON, 300.0, points + 1, 2), 6);
  EXPECT_EQ(points[0], -1.0);
  EXPECT_GT(points[1], 1.0);
  EXPECT_GT(points[2], points[1]);
  EXPECT_EQ(points[3], -1.0);
  EXPECT_EQ(kelvara_material_switch_points_at(KELVARA_SILICON, 300.0, points + 3, 0), 6);
  EXPECT_EQ(kelvara_material_switch_points_at(KELVARA_SILICON, 300.0, points + 3, -4), 6);
  EXPECT_EQ(points[3], -1.0);
  EXPECT_EQ(allocations.load(), before);
}

}  // namespace
