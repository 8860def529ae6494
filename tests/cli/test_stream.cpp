// The ordered hand-over behind streamed output: chunks made on several
// threads, taken on the calling thread in row order, whatever order they are
// finished in, with the earliest failure rethrown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stream.h"

namespace kelvara::cli {
namespace {

// Some chunks finish late (the taker waits for them while later ones pile
// up), and with a slow taker the workers run out of free slots.
void pause_for(std::size_t begin, std::size_t every) {
  if (every != 0 && begin % every == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

TEST(InRowOrder, TakesEveryChunkOnceInRowOrderOnTheCallingThread) {
  struct Case {
    std::size_t rows, chunk;
    unsigned threads;
    std::size_t slow_make, slow_take;  // pause every so many rows (0: never)
  };
  const Case cases[] = {
      {1, 1, 8, 0, 0},       {5, 2, 1, 0, 0},      {1000, 7, 2, 49, 0}, {1000, 7, 3, 0, 70}, {4099, 16, 8, 0, 0},
      {4099, 16, 8, 160, 0}, {4099, 16, 8, 0, 96}, {300, 1, 8, 7, 11},  {64, 1000, 4, 0, 0}, {2049, 1024, 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + ", chunk " + std::to_string(c.chunk) + ", threads " +
                 std::to_string(c.threads) + ", slow make " + std::to_string(c.slow_make) + ", slow take " +
                 std::to_string(c.slow_take));
    const auto caller = std::this_thread::get_id();
    std::atomic<std::size_t> made{0};
    std::size_t done = 0;
    bool off_caller = false;
    in_row_order(
        c.rows, c.chunk, c.threads,
        [&](std::size_t begin, std::size_t end, std::string& text) {
          EXPECT_TRUE(text.empty());
          pause_for(begin, c.slow_make);
          for (std::size_t r = begin; r < end; ++r) text += std::to_string(r) + "\n";
          ++made;
        },
        [&](std::size_t begin, std::size_t end, const std::string& text) {
          off_caller |= std::this_thread::get_id() != caller;
          ASSERT_EQ(begin, done);
          ASSERT_EQ(end, std::min(c.rows, begin + c.chunk));
          std::string expected;
          for (std::size_t r = begin; r < end; ++r) expected += std::to_string(r) + "\n";
          ASSERT_EQ(text, expected);
          done = end;
          pause_for(begin, c.slow_take);
        });
    EXPECT_EQ(done, c.rows);
    EXPECT_EQ(made.load(), (c.rows + c.chunk - 1) / c.chunk);
    EXPECT_FALSE(off_caller);
  }
}

TEST(InRowOrder, RethrowsTheEarliestFailureAfterTakingTheChunksBeforeIt) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    // Chunks 40 and later fail; the later ones fail at once, chunk 40 late.
    std::size_t taken = 0;
    try {
      in_row_order(
          100 * 5, 5, threads,
          [&](std::size_t begin, std::size_t, std::string&) {
            const std::size_t chunk = begin / 5;
            if (chunk == 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (chunk >= 40) throw std::runtime_error("chunk " + std::to_string(chunk));
          },
          [&](std::size_t begin, std::size_t, const std::string&) {
            ASSERT_EQ(begin / 5, taken);
            ++taken;
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 40");
    }
    EXPECT_EQ(taken, 40u);
  }
}

TEST(InRowOrder, AFailureWhileTakingStopsTheWork) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<std::size_t> made{0};
    EXPECT_THROW(in_row_order(
                     100000, 1, threads, [&](std::size_t, std::size_t, std::string&) { ++made; },
                     [&](std::size_t begin, std::size_t, const std::string&) {
                       if (begin == 3) throw std::runtime_error("full disk");
                     }),
                 std::runtime_error);
    // The chunks taken, the one refused, and at most the slots ahead of it.
    EXPECT_LE(made.load(), 4u + 3u * threads);
  }
}

}  // namespace
}  // namespace kelvara::cli
