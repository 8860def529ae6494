// Advice on inputs that are computed but probably not meant: the limits are
// inclusive (a value on the limit is quiet), each kind of advice comes once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/frontend/frontend.h"

namespace kelvara::frontend {
namespace {

std::vector<std::string> advice(const std::string& stack, std::vector<Point> points) {
  return advice_warnings(parse_stack_line(stack), points.data(), points.size());
}

std::vector<std::string> advice_for(const std::string& material, std::vector<Point> points) {
  return advice_warnings(parse_material(material), points.data(), points.size());
}

TEST(Advice, LimitsAreInclusive) {
  const std::string wafer = "vacuum | nitride 50 | silicon 725 | vacuum";
  EXPECT_TRUE(advice(wafer, {{1.0, 0, 273.15}, {100.0, 0, 300}}).empty());
  EXPECT_EQ(advice(wafer, {{100.00000000000001, 0, 300}}).size(), 1u);
  EXPECT_EQ(advice("vacuum | nitride 50.000000000000007 | vacuum", {{1.0, 0, 300}}).size(), 1u);
  // Short-wavelength silicon formulas: 273.15-763.15 K below 1.2 µm.
  EXPECT_TRUE(advice_for("silicon", {{1.19, 0, 763.15}, {0.5, 0, 273.15}}).empty());
  EXPECT_EQ(advice_for("silicon", {{1.19, 0, 763.16}}).size(), 1u);
  EXPECT_TRUE(advice_for("silicon", {{1.2, 0, 1000}}).empty());
  // Infrared formulas: 20-1600 K from 0.84 µm; melting above 1687 K.
  EXPECT_TRUE(advice_for("silicon", {{5.0, 0, 20}, {5.0, 0, 1600}}).empty());
  const auto hot = advice_for("silicon", {{5.0, 0, 1687}});
  ASSERT_EQ(hot.size(), 1u);
  EXPECT_EQ(hot[0].find("melts"), std::string::npos) << hot[0];
  EXPECT_NE(advice_for("silicon", {{5.0, 0, 1687.0000000000002}})[0].find("melts at 1687 K"), std::string::npos);
  // Dopants: 1e18 cm^-3 is quiet, more is not, unless the carriers are given.
  EXPECT_TRUE(advice_for("doped-silicon acceptors=1e18", {{2.0, 0, 300}}).empty());
  EXPECT_EQ(advice_for("doped-silicon acceptors=1.0000000000000001e18", {{2.0, 0, 300}}).size(), 1u);
  EXPECT_TRUE(advice_for("doped-silicon donors=1e19 electrons=1e19 holes=10", {{2.0, 0, 300}}).empty());
  const std::vector<CarrierPoint> carriers{{1e18, 1e18, 0.045, 0.045, 300}};
  EXPECT_TRUE(carrier_warnings(carriers.data(), carriers.size()).empty());
}

TEST(Advice, OnceEachHoweverManyLayersAndPoints) {
  const std::vector<Point> points{{0.6, 0, 900}, {1.0, 0, 950}, {500.0, 0, 300}, {600.0, 0, 1000}};
  const auto warnings = advice(
      "vacuum | nitride 60 | dispersion 0.1 n=1.5 k=-0.1 | nitride 70 | silicon 10 | "
      "doped-silicon 1 donors=1e19 | dispersion 0.2 n=2 k=-1 | silicon 725",
      points);
  // Units, thick nitride, end medium, silicon and doped-silicon temperatures,
  // gain, doping.
  ASSERT_EQ(warnings.size(), 7u);
  EXPECT_EQ(warnings[0],
            "wavelengths are in µm: 600 µm lies in the far infrared (if 600 nm was meant, that is 0.6 µm)");
  EXPECT_EQ(warnings[1].rfind("layer 1 (nitride 60): ", 0), 0u) << warnings[1];
  EXPECT_EQ(warnings[2].rfind("the last layer, silicon 725, is the exit medium", 0), 0u) << warnings[2];
  EXPECT_EQ(warnings[3].rfind("silicon: temperature outside the models' range: below 1.2 µm", 0), 0u);
  EXPECT_NE(warnings[3].find("this run reaches 900-950 K there"), std::string::npos) << warnings[3];
  EXPECT_EQ(warnings[4].rfind("doped-silicon: ", 0), 0u) << warnings[4];
  EXPECT_EQ(warnings[5].rfind("layer 2 (dispersion 0.1 n=1.5 k=-0.1): k is negative (k = -0.1 at 0.6 µm)", 0), 0u)
      << warnings[5];
  EXPECT_EQ(warnings[6].rfind("layer 5 (doped-silicon 1 ", 0), 0u) << warnings[6];
}

TEST(Advice, StackLineNamesAnEndMediumGivenAThickness) {
  EXPECT_EQ(stack_line(parse_stack_line("vacuum | silica 0.1 | silicon 725 | vacuum")),
            "vacuum | silica 0.1 | silicon 725 | vacuum");
  EXPECT_NE(stack_line(parse_stack_line("vacuum | silicon 725")).find("(the last layer, silicon 725, is the exit"),
            std::string::npos);
  EXPECT_NE(end_medium_note(parse_stack_line("silica 3 | silicon 0.1 | vacuum")).find("incidence medium"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvara::frontend
