// Carrier-solver failures belong to the call that met them: a watch sees the
// failures of its own call, on its thread and on the engine's worker threads,
// and none of another call running at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/engine/engine.h"

namespace kelvara::frontend {
namespace {

// Carriers at `count` points; with `failing`, every other point is one where
// the Fermi-level search finds no charge balance (p-type near 0 K).
std::vector<CarrierPoint> carrier_points(std::size_t count, bool failing) {
  std::vector<CarrierPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    const bool cold = failing && i % 2 == 0;
    points.push_back(cold ? CarrierPoint{1.5e13, 2e17, 0.22, 0.06, 1e-9}
                          : CarrierPoint{1e16, 0.0, 0.045, 0.045, 300.0 + static_cast<double>(i % 50)});
  }
  return points;
}

// Two calls at once on two threads, each with its own watch and four worker
// threads: only the call with failing points warns. Both calls wait for each
// other before computing and after, so that their computations overlap and
// each watch is read while the other call's has also ended.
TEST(Engine, CarrierWarningsBelongToTheirCall) {
  EngineOptions options;
  options.threads = 4;
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  std::vector<std::string> warnings[2];
  const auto call = [&](int which) {
    const std::vector<CarrierPoint> points = carrier_points(200, which == 0);
    const CarrierWatch watch;
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    const std::vector<Carriers> result = evaluate_carriers(points, options);
    finished.fetch_add(1);
    while (finished.load() < 2) std::this_thread::yield();
    warnings[which] = watch.warnings();
    EXPECT_EQ(result.size(), points.size());
  };
  for (int round = 0; round < 2; ++round) {
    ready = 0;
    finished = 0;
    std::thread failing(call, 0);
    std::thread clean(call, 1);
    failing.join();
    clean.join();
    ASSERT_EQ(warnings[0].size(), 1u);
    EXPECT_NE(warnings[0][0].find("Fermi-level search"), std::string::npos);
    EXPECT_TRUE(warnings[1].empty()) << warnings[1].front();
  }
}

// A watch sees the failures its call meets on the engine's worker threads;
// failures met with no watch are nobody's, and a watch made after them sees
// none.
TEST(Engine, CarrierWatchSeesItsWorkerThreadsOnly) {
  EngineOptions options;
  options.threads = 4;
  const std::vector<CarrierPoint> points = carrier_points(64, true);
  evaluate_carriers(points, options);  // no watch: not recorded anywhere
  const CarrierWatch outer;
  {
    const CarrierWatch inner;
    evaluate_carriers(points, options);
    EXPECT_EQ(inner.warnings().size(), 1u);
  }
  EXPECT_EQ(outer.warnings().size(), 1u);  // a watch inside another counts for both
  const CarrierWatch later;
  evaluate_carriers(carrier_points(64, false), options);
  EXPECT_TRUE(later.warnings().empty());
}

}  // namespace
}  // namespace kelvara::frontend
