// Threads kept for the length of one computation made of many short parallel
// steps (the refinement levels of a quadrature). Starting threads afresh for
// every step costs more than a step's work: each new thread maps and faults in
// a stack and its exit flushes other processors' address translations, a few
// hundred microseconds on a virtual machine against a step of a few
// milliseconds. The pool starts its threads on first need and keeps them until
// it is destroyed.
//
// Each item writes only its own output slot, so results do not depend on the
// number of threads or on which thread ran an item.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvara/frontend/carrier_status.h"

namespace kelvara::frontend::detail {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs item(0) .. item(count - 1) on `threads` threads, the calling thread
  // being one of them. `keep_going` is asked on the calling thread about every
  // 100 ms; when it returns false no further item starts and run returns false.
  // Rethrows the first exception of an item. Returns once no item is running.
  bool run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item,
           const std::function<bool()>& keep_going) {
    if (count == 0) return true;
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, count));
    auto state = std::make_shared<Run>();
    state->count = count;
    state->chunk = std::clamp<std::size_t>(count / (std::size_t{threads} * 8), 1, 16);
    state->item = &item;
    state->watch = current_carrier_watch();
    const std::size_t helpers = threads - 1;
    try {
      while (threads_.size() < helpers) threads_.emplace_back([this, index = threads_.size()] { serve(index); });
    } catch (...) {
      // Run on the threads that did start.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = state;
      helpers_ = std::min(helpers, threads_.size());
      ++generation_;
    }
    if (helpers > 0) wake_.notify_all();

    // The calling thread works too, asking keep_going between its chunks.
    bool going = true;
    auto last = std::chrono::steady_clock::now();
    work(*state, [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(100)) return true;
      last = now;
      going = keep_going();
      return going;
    });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!going) state->stop.store(true);
      // Every item done, or (stopped) none running any more. Threads that wake
      // late find no item left and never touch `item`.
      done_.wait(lock, [&] {
        return state->completed.load() == count || (state->stop.load() && state->inflight.load() == 0);
      });
      current_.reset();
    }
    if (state->failure) std::rethrow_exception(state->failure);
    return going;
  }

 private:
  struct Run {
    std::size_t count = 0;
    std::size_t chunk = 1;
    const std::function<void(std::size_t)>* item = nullptr;
    CarrierWatch* watch = nullptr;  // the caller's, lent to the helper threads
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};
    std::atomic<std::size_t> inflight{0};  // threads between taking a chunk and finishing it
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // under the pool's mutex
  };

  // Takes chunks until none is left, the run is stopped, or `between` (called
  // after each chunk) returns false. A thread announces itself (inflight)
  // before it looks at the stop flag, so a stopped run can wait for it.
  template <typename Between>
  void work(Run& run, Between between) {
    for (;;) {
      run.inflight.fetch_add(1);
      if (run.stop.load()) {
        finish(run, 0);
        return;
      }
      const std::size_t begin = run.next.fetch_add(run.chunk);
      if (begin >= run.count) {
        finish(run, 0);
        return;
      }
      const std::size_t end = std::min(run.count, begin + run.chunk);
      try {
        for (std::size_t i = begin; i < end; ++i) (*run.item)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!run.failure) run.failure = std::current_exception();
        run.stop.store(true);
      }
      finish(run, end - begin);
      if (!between()) return;
    }
  }

  void finish(Run& run, std::size_t items) {
    const bool last_items = items > 0 && run.completed.fetch_add(items) + items == run.count;
    const bool last_out = run.inflight.fetch_sub(1) == 1 && run.stop.load();
    if (last_items || last_out) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }

  void serve(std::size_t index) {
    std::size_t seen = 0;
    for (;;) {
      std::shared_ptr<Run> run;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
        if (closing_) return;
        seen = generation_;
        if (index >= helpers_ || !current_) continue;  // not wanted for this run
        run = current_;
      }
      const CarrierWatchScope scope(run->watch);
      work(*run, [] { return true; });
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::size_t generation_ = 0;
  std::size_t helpers_ = 0;  // pool threads taking part in the current run
  std::shared_ptr<Run> current_;
  bool closing_ = false;
};

}  // namespace kelvara::frontend::detail
