// Kelvara.dll for 64-bit Windows, run under wine64 by the test host of
// windows/wine_host.cpp, against libkelvara_host.so on the same calls
// (host_cases.h). The DLL's results were written to KELVARA_WINE_RESULTS by
// the preceding ctest step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_cases.h"
#include "native_arrays.h"

namespace {

using host_cases::Expect;

struct WindowsRecord {
  std::string expect;
  std::vector<double> values;
};

std::map<std::string, WindowsRecord> read_windows_records() {
  std::map<std::string, WindowsRecord> records;
  std::ifstream in(KELVARA_WINE_RESULTS);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    WindowsRecord r;
    fields >> key >> r.expect;
    std::string bits;
    while (fields >> bits) {
      const uint64_t pattern = std::stoull(bits, nullptr, 16);
      double v;
      std::memcpy(&v, &pattern, sizeof v);
      r.values.push_back(v);
    }
    records[key] = r;
  }
  return records;
}

std::vector<host_cases::Record> native_records() {
  NativeArrays arrays;
  const host_cases::Exports native{
      &Hemi_coh,       &Hemi_coh_opaque,      &Hemi_incoh,       &Hemi_incoh_opaque,     &carrier_concentration,
      &multi_coh_user, &multi_coh_user_doped, &multi_incoh_user, &multi_incoh_user_doped};
  return host_cases::run_all(arrays, native);
}

const char* expect_name(Expect e) {
  switch (e) {
    case Expect::computed:
      return "computed";
    case Expect::refused:
      return "refused";
    case Expect::untouched:
      return "untouched";
  }
  return "?";
}

// How close the DLL's results must be to the native library's. The two C
// runtimes' sine, cosine, exponential and arctangent may differ in the last
// bit, and a stack computation carries such differences on.
// - R, T, A and the hemispherical values are fractions of the incident power,
//   at most about 1, and A = (1 - R) - T carries the rounding of R and T on
//   the scale of 1: compared on that scale, to 1e-14 (about 45 units in the
//   last place of 1; the largest difference seen is 2.2e-15, in an A of 0.01).
// - Carrier concentrations span some fifty decades: to 1e-12 relative.
constexpr double fraction_tolerance = 1e-14;
constexpr double concentration_tolerance = 1e-12;

bool is_carrier_record(const std::string& key) {
  const std::string suffix = "/carrier_concentration";
  return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class WindowsDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    windows_ = new std::map<std::string, WindowsRecord>(read_windows_records());
    native_ = new std::vector<host_cases::Record>(native_records());
  }
  static void TearDownTestSuite() {
    delete windows_;
    delete native_;
  }
  static std::map<std::string, WindowsRecord>* windows_;
  static std::vector<host_cases::Record>* native_;
};
std::map<std::string, WindowsRecord>* WindowsDll::windows_ = nullptr;
std::vector<host_cases::Record>* WindowsDll::native_ = nullptr;

TEST_F(WindowsDll, MadeEveryCallTheNativeLibraryMade) {
  ASSERT_FALSE(windows_->empty()) << "no results in " << KELVARA_WINE_RESULTS;
  EXPECT_EQ(windows_->size(), native_->size());
  for (const host_cases::Record& n : *native_) {
    const auto w = windows_->find(n.key);
    ASSERT_NE(w, windows_->end()) << n.key;
    EXPECT_EQ(w->second.expect, expect_name(n.expect)) << n.key;
    EXPECT_EQ(w->second.values.size(), n.values.size()) << n.key;
  }
}

// Computed values agree within the tolerances above; NaN where the native
// library gives NaN; the elements behind the results are the untouched
// sentinel on both sides.
TEST_F(WindowsDll, GivesTheNativeResults) {
  std::size_t identical = 0, compared = 0;
  double largest_fraction_difference = 0.0;
  for (const host_cases::Record& n : *native_) {
    const auto w = windows_->find(n.key);
    if (w == windows_->end() || w->second.values.size() != n.values.size()) continue;  // reported above
    const bool carriers = is_carrier_record(n.key);
    const std::size_t written = n.values.size() == 1 ? 1 : n.values.size() - 1;
    for (std::size_t i = 0; i < n.values.size(); ++i) {
      const double native = n.values[i], windows = w->second.values[i];
      const std::string where = n.key + "[" + std::to_string(i) + "]";
      ++compared;
      if (std::memcmp(&native, &windows, sizeof native) == 0) {
        ++identical;
        continue;
      }
      if (std::isnan(native) || i >= written || n.expect != Expect::computed) {
        ADD_FAILURE() << where << ": native " << native << ", Windows " << windows;
        continue;
      }
      if (carriers) {
        EXPECT_NEAR(windows, native, concentration_tolerance * std::fabs(native)) << where;
      } else {
        EXPECT_NEAR(windows, native, fraction_tolerance) << where;
        largest_fraction_difference = std::max(largest_fraction_difference, std::fabs(windows - native));
      }
    }
  }
  std::printf("%zu of %zu values bit-identical; largest difference in R, T, A or a hemispherical value: %.3g\n",
              identical, compared, largest_fraction_difference);
}

// The refusals as the DLL made them: NaN in R, T and A (or returned), the
// element behind them kept; a refused result array kept whole.
TEST_F(WindowsDll, RefusesShortMistypedAndMissingArrays) {
  std::size_t refusals = 0;
  for (const auto& [key, r] : *windows_) {
    if (r.expect == "refused") {
      ++refusals;
      const std::size_t written = r.values.size() == 1 ? 1 : 3;
      ASSERT_GE(r.values.size(), written) << key;
      for (std::size_t i = 0; i < written; ++i) EXPECT_TRUE(std::isnan(r.values[i])) << key << "[" << i << "]";
      for (std::size_t i = written; i < r.values.size(); ++i) EXPECT_EQ(r.values[i], host_cases::sentinel) << key;
    } else if (r.expect == "untouched") {
      ++refusals;
      for (double v : r.values) EXPECT_EQ(v, host_cases::sentinel) << key;
    }
  }
  EXPECT_GT(refusals, 0u);
}

}  // namespace
