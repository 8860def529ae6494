#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvara/frontend/carrier_status.h"
#include "kelvara/frontend/errors.h"

namespace kelvara::frontend {

unsigned thread_count(const EngineOptions& options, std::size_t work) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (work < threads) threads = static_cast<unsigned>(std::max<std::size_t>(work, 1));
  return threads;
}

namespace detail {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

void parallel_for(std::size_t count, const EngineOptions& options, const std::function<void(std::size_t)>& item,
                  std::size_t done_before, std::size_t total) {
  // Small chunks keep the threads evenly busy (a hemispherical point costs
  // hundreds of stack evaluations, an nk point two model calls); 64 items at most.
  parallel_ranges(
      count, options, 64,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) item(i);
      },
      done_before, total);
}

void parallel_ranges(std::size_t count, const EngineOptions& options, std::size_t max_chunk,
                     const std::function<void(std::size_t, std::size_t)>& range, std::size_t done_before,
                     std::size_t total) {
  if (count == 0) return;
  const unsigned threads = thread_count(options, count);
  const std::size_t chunk = std::clamp<std::size_t>(count / (std::size_t{threads} * 16), 1, std::max<std::size_t>(max_chunk, 1));

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;

  auto work = [&] {
    try {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t begin = next.fetch_add(chunk);
        if (begin >= count) break;
        const std::size_t end = std::min(count, begin + chunk);
        range(begin, end);
        done.fetch_add(end - begin);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };

  bool cancelled = false;
  auto report = [&](std::size_t value) {
    if (options.progress && !options.progress(done_before + value, total)) cancelled = true;
  };

  if (threads == 1) {
    // On the calling thread, reporting between chunks.
    auto last = std::chrono::steady_clock::now();
    std::size_t begin = 0;
    while (begin < count && !cancelled) {
      const std::size_t end = std::min(count, begin + chunk);
      range(begin, end);
      begin = end;
      const auto now = std::chrono::steady_clock::now();
      if (options.progress && now - last >= kProgressInterval && begin < count) {
        last = now;
        report(begin);
      }
    }
    if (cancelled) throw Cancelled();
    report(count);
    if (cancelled) throw Cancelled();
    return;
  }

  std::vector<std::thread> pool;
  pool.reserve(threads);
  // The workers note carrier-solver failures with the caller's watch.
  CarrierWatch* const watch = current_carrier_watch();
  auto body = [&] {
    const CarrierWatchScope scope(watch);
    work();
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };
  try {
    for (unsigned t = 0; t < threads; ++t) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
      }
      try {
        pool.emplace_back(body);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        if (pool.empty()) throw;  // not even one thread: give up
        break;                    // run on the threads that did start
      }
    }
    // Wait on the calling thread, reporting progress.
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, kProgressInterval, [&] { return running == 0; });
      if (running > 0 && options.progress && !cancelled) {
        lock.unlock();
        try {
          report(done.load());
        } catch (...) {
          stop = true;
          for (auto& thread : pool) thread.join();
          throw;
        }
        if (cancelled) stop = true;
        lock.lock();
      }
    }
  } catch (...) {
    stop = true;
    for (auto& thread : pool)
      if (thread.joinable()) thread.join();
    throw;
  }
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  if (cancelled) throw Cancelled();
  report(count);
  if (cancelled) throw Cancelled();
}

}  // namespace detail
}  // namespace kelvara::frontend
