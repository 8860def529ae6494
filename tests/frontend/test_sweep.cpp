// Value lists of the command line and the grids made of them.
#include <gtest/gtest.h>

#include <cstring>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"

namespace kelvara::frontend {
namespace {

TEST(Values, NumbersListsAndRanges) {
  EXPECT_EQ(parse_values("725", "-w"), (std::vector<double>{725.0}));
  EXPECT_EQ(parse_values("0.5, 1,+2,3e-1", "-w"), (std::vector<double>{0.5, 1.0, 2.0, 0.3}));
  EXPECT_EQ(parse_values("1:2:0.25", "-w"), (std::vector<double>{1.0, 1.25, 1.5, 1.75, 2.0}));
  EXPECT_EQ(parse_values("5:1:-2", "-w"), (std::vector<double>{5.0, 3.0, 1.0}));
  EXPECT_EQ(parse_values("1:2.9:1", "-w"), (std::vector<double>{1.0, 2.0}));  // stop off the step
  EXPECT_EQ(parse_values("3:3:1", "-w"), (std::vector<double>{3.0}));
  EXPECT_EQ(parse_values("0.5,1:3:1,10", "-w"), (std::vector<double>{0.5, 1.0, 2.0, 3.0, 10.0}));
}

TEST(Values, RangesHoldTheDecimalNumbersWritten) {
  // 0.4 + 3*0.1 is 0.7000000000000001 in binary arithmetic; the range gives 0.7.
  const auto values = parse_values("0.4:20:0.1", "-w");
  ASSERT_EQ(values.size(), 197u);
  EXPECT_EQ(values[3], 0.7);
  EXPECT_EQ(values[196], 20.0);
  const auto small = parse_values("1e-3:5e-3:1e-3", "-w");
  EXPECT_EQ(small, (std::vector<double>{0.001, 0.002, 0.003, 0.004, 0.005}));
  EXPECT_EQ(parse_values("1e19:3e19:1e19", "--donors"), (std::vector<double>{1e19, 2e19, 3e19}));
  EXPECT_EQ(parse_values("1.1:0.8:-0.1", "-w"), (std::vector<double>{1.1, 1.0, 0.9, 0.8}));
  // A start written with more digits than 15 is kept as written; a step too
  // fine for 15 digits is not rounded away.
  EXPECT_EQ(parse_values("0.12345678901234567:1:1", "-w")[0], 0.12345678901234567);
  const auto fine = parse_values("1000000:1000000.000000003:1e-9", "-w");
  ASSERT_EQ(fine.size(), 4u);
  EXPECT_LT(fine[0], fine[1]);
  EXPECT_LT(fine[2], fine[3]);
}

TEST(Values, LongRangesAreTheSameOnAnyNumberOfThreads) {
  // Long enough to be laid out on several threads; a list item before and
  // after the range shifts where it lands.
  const char* const text = "0.3, 0.4:20:0.00007, 21";
  const auto one = parse_values(text, "-w", 1);
  ASSERT_EQ(one.size(), 280003u);
  EXPECT_EQ(one[1 + 3], 0.40021);
  for (unsigned threads : {0u, 3u, 8u}) {
    const auto many = parse_values(text, "-w", threads);
    ASSERT_EQ(many.size(), one.size());
    EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(double)), 0) << threads << " threads";
  }
}

TEST(Values, MalformedListsNameTheOption) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1:2:0", "the step must not be 0"},
      {"1:2:-0.1", "leads away from the stop"},
      {"2:1:0.1", "leads away from the stop"},
      {"1:2", "needs a step"},
      {"1:2:3:4", "more than three parts"},
      {"1:x:1", "range stop \"x\" is not a number"},
      {"abc", "\"abc\" is not a number"},
      {"1,,2", "empty item"},
      {"", "no value given"},
      {"inf", "not finite"},
      {"0:1e9:1e-3", "more than 10000000 values"},
  };
  for (const auto& c : cases) {
    try {
      parse_values(c.text, "--wavelength");
      ADD_FAILURE() << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), "--wavelength");
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Grid, TemperatureOutermostWavelengthInnermost) {
  const auto grid = make_grid({1.0, 2.0}, {0.0, 45.0}, {300.0, 900.0});
  ASSERT_EQ(grid.size(), 8u);
  EXPECT_EQ(grid[0].wavelength_um, 1.0);
  EXPECT_EQ(grid[1].wavelength_um, 2.0);
  EXPECT_EQ(grid[2].angle_deg, 45.0);
  EXPECT_EQ(grid[3].temperature_k, 300.0);
  EXPECT_EQ(grid[4].temperature_k, 900.0);
  EXPECT_EQ(grid[7].wavelength_um, 2.0);
  EXPECT_EQ(grid[7].angle_deg, 45.0);
  const std::vector<double> many(5000, 1.0);
  EXPECT_THROW(make_grid(many, many, {1.0}), InputError);
}

TEST(Grid, WarningsAreThoseOfItsPoints) {
  // A grid's warnings come from its value lists, not from its points one by
  // one: they must say what the points say. Lists that reach the short and
  // the infrared silicon formulas, the far infrared, a gain medium (k < 0
  // from 2 µm) and a molten wafer.
  const std::vector<double> wavelengths[] = {{0.5, 3.0, 1.2}, {25.0, 0.3, 400.0, 2.5}, {1.5, 1.7}};
  const std::vector<double> angles = {0.0, 30.0, 60.0};
  const std::vector<double> temperatures[] = {{300.0}, {1000.0, 200.0, 1800.0}};
  const Stack stack = parse_stack_line("vacuum | dispersion 0.3 n=0,0,1.5 k=0,-0.01,0.02 | silicon 725 | vacuum");
  const Layer material = parse_material("doped-silicon donors=1e20");
  for (const auto& w : wavelengths) {
    for (const auto& t : temperatures) {
      const std::vector<Point> points = make_grid(w, angles, t);
      const Grid grid(w, angles, t);
      for (Extrapolation policy : {Extrapolation::error, Extrapolation::hold}) {
        const auto expected = validity_warnings(stack, points.data(), points.size(), policy);
        EXPECT_EQ(validity_warnings(stack, grid, policy), expected);
        EXPECT_EQ(validity_warnings(material, grid, policy),
                  validity_warnings(material, points.data(), points.size(), policy));
      }
    }
  }
  // The warnings seen here (to know the cases reach them).
  const std::vector<Point> points = make_grid(wavelengths[1], angles, temperatures[1]);
  EXPECT_GE(validity_warnings(stack, points.data(), points.size(), Extrapolation::error).size(), 4u);
}

}  // namespace
}  // namespace kelvara::frontend
