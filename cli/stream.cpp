#include "stream.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvara/frontend/engine/carrier_status.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;

std::size_t chunk_rows(std::size_t rows, unsigned threads) {
  return std::clamp<std::size_t>(rows / (std::size_t{std::max(threads, 1u)} * 32), 1, 1024);
}

namespace {

// One cache line or more each: a worker appends to its slot's text row by
// row while the neighbouring slots belong to other workers (the string's
// length, rewritten at every row, would otherwise bounce between the
// processors).
struct alignas(64) Slot {
  std::string text;
  bool ready = false;
  std::exception_ptr failure;
};

}  // namespace

void in_row_order(std::size_t rows, std::size_t chunk, unsigned threads, const MakeChunk& make, const TakeChunk& take) {
  if (rows == 0) return;
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (rows + chunk - 1) / chunk;
  const auto bounds = [&](std::size_t c) { return std::pair{c * chunk, std::min(rows, (c + 1) * chunk)}; };
  if (threads <= 1 || chunks == 1) {
    std::string text;
    for (std::size_t c = 0; c < chunks; ++c) {
      const auto [begin, end] = bounds(c);
      text.clear();
      make(begin, end, text);
      take(begin, end, text);
    }
    return;
  }

  const std::size_t window = std::size_t{threads} * 3;
  std::vector<Slot> slots(window);  // chunk c in slots[c % window]
  std::mutex mutex;
  // Each side is woken only when it waits for what the other just did: a
  // worker for a free slot, the taker for the chunks it takes next, and the
  // taker only once `batch` of them are ready in a row (or the last ones, or
  // a worker finds no free slot): waking it at every chunk costs two context
  // switches and a contended lock per chunk, more than the rows of a short
  // chunk take to write.
  std::condition_variable made, freed;
  std::size_t next = 0;          // the next chunk to make
  std::size_t taken = 0;         // chunks taken so far
  bool taker_waits = false;      // the calling thread waits for chunk `taken`
  std::size_t workers_wait = 0;  // workers waiting for a free slot
  bool stop = false;
  const std::size_t batch = threads;
  // Under the lock, with the taker waiting: whether to wake it now.
  const auto worth_waking = [&] {
    std::size_t ready = 0;
    while (ready < batch && taken + ready < chunks && slots[(taken + ready) % window].ready) ++ready;
    return ready == batch || taken + ready == chunks || (ready > 0 && workers_wait > 0);
  };

  // The rows' carrier-solver failures belong to the caller's call.
  fe::CarrierWatch* const watch = fe::detail::current_carrier_watch();
  const auto work = [&] {
    const fe::detail::CarrierWatchScope scope(watch);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!stop && next < chunks && next >= taken + window) {
        if (taker_waits && slots[taken % window].ready) made.notify_one();
        ++workers_wait;
        freed.wait(lock, [&] { return stop || next >= chunks || next < taken + window; });
        --workers_wait;
      }
      if (stop || next >= chunks) return;
      const std::size_t c = next++;
      Slot& slot = slots[c % window];
      lock.unlock();
      const auto [begin, end] = bounds(c);
      std::exception_ptr failure;
      slot.text.clear();
      try {
        make(begin, end, slot.text);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      slot.failure = failure;
      slot.ready = true;
      if (taker_waits && worth_waking()) made.notify_one();
    }
  };

  std::vector<std::thread> pool;
  const auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    freed.notify_all();
    for (std::thread& thread : pool) thread.join();
  };
  try {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those that started do the work.
    if (pool.empty()) throw;
  }
  try {
    for (std::size_t c = 0; c < chunks; ++c) {
      Slot& slot = slots[c % window];
      {
        std::unique_lock<std::mutex> lock(mutex);
        taker_waits = true;
        made.wait(lock, [&] { return slot.ready; });
        taker_waits = false;
      }
      if (slot.failure) std::rethrow_exception(slot.failure);
      const auto [begin, end] = bounds(c);
      take(begin, end, slot.text);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        slot.ready = false;
        ++taken;
        wake = workers_wait > 0;
      }
      if (wake) freed.notify_one();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace kelvara::cli
