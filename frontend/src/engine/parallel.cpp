#include "engine/parallel.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/text/errors.h"

namespace kelvara::frontend {

unsigned thread_count(const EngineOptions& options, std::size_t work) {
  // Asked once: the system call reads a file each time, a few microseconds,
  // as much as the rest of a small call.
  static const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = options.threads;
  if (threads == 0) threads = hardware;
  if (work < threads) threads = static_cast<unsigned>(std::max<std::size_t>(work, 1));
  return threads;
}

namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: how long a call has worked, whatever the
// time it spent waiting for a processor on a busy machine.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// A helper takes about this much work at a time (estimated from the calling
// thread's first items): long enough that taking a chunk costs nothing
// beside it, short enough that the threads end together.
constexpr auto kChunkTime = std::chrono::microseconds(100);

// Threads started on first need and kept until the process ends. The pool is
// never destroyed (its threads would have to be joined at exit, when a
// program may still be calling in from other threads); a child process made
// by fork has none of its parent's threads and starts a pool of its own.
class Pool {
 public:
  static Pool& instance() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { current_.store(nullptr); });
      return true;
    }();
    (void)registered;
    Pool* pool = current_.load();
    if (pool != nullptr) return *pool;
    std::lock_guard<std::mutex> lock(creating_);
    pool = current_.load();
    if (pool == nullptr) {
      pool = new Pool;  // never deleted: see above
      current_.store(pool);
    }
    return *pool;
  }

  bool run(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item,
           const std::function<bool(std::size_t)>& keep_going) {
    if (count == 0) return true;
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, count));

    // Alone first: items in growing steps, the clocks read between steps.
    // The CPU clock is a system call, not a read of shared memory: a call on
    // one thread never needs it (the CLI makes one per chunk of rows).
    const Clock::time_point start = Clock::now();
    const std::chrono::nanoseconds cpu_start = threads > 1 ? thread_cpu_time() : std::chrono::nanoseconds{0};
    Clock::time_point last_report = start;
    std::size_t i = 0;
    std::size_t step = 1;
    while (i < count) {
      const std::size_t end = std::min(count, i + step);
      for (; i < end; ++i) item(i);
      if (i == count) return true;
      const Clock::time_point now = Clock::now();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        if (!keep_going(i)) return false;
      }
      if (threads > 1 && thread_cpu_time() - cpu_start >= kSolo) break;
      step = std::min<std::size_t>(step * 2, 256);
    }

    // Long enough to share: the rest goes to the pool in chunks.
    const double per_item =
        std::chrono::duration<double>(thread_cpu_time() - cpu_start).count() / static_cast<double>(i);
    const double chunk_items = std::chrono::duration<double>(kChunkTime).count() / std::max(per_item, 1e-9);
    auto state = std::make_shared<Run>();
    state->count = count;
    // At least 64 items where there are enough (the first items, with their
    // caches cold and their output pages mapped afresh, make a poor estimate).
    state->chunk = std::clamp<std::size_t>((count - i) / (std::size_t{threads} * 16), 1,
                                           static_cast<std::size_t>(std::clamp(chunk_items, 64.0, 4096.0)));
    state->item = &item;
    state->watch = current_carrier_watch();
    state->next.store(i);
    state->completed.store(i);
    // No more helpers than chunks left beside the calling thread's next one,
    // and only they are woken: a helper woken for nothing costs two context
    // switches.
    const std::size_t chunks_left = (count - i + state->chunk - 1) / state->chunk;
    state->wanted = std::min<std::size_t>(threads - 1, chunks_left - 1);
    const std::size_t helpers = std::min(grow(state->wanted), state->wanted);
    if (helpers > 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(state);
      }
      for (std::size_t h = 0; h < helpers; ++h) wake_.notify_one();
    }

    bool going = true;
    work(*state, [&] {
      const Clock::time_point now = Clock::now();
      if (now - last_report < kProgressInterval) return true;
      last_report = now;
      going = keep_going(state->completed.load());
      return going;
    });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!going) state->stop.store(true);
      // Every item done, or (stopped) none running any more. Helpers that
      // come late find no item left and never touch `item`.
      const auto finished = [&] {
        return state->completed.load() == count || (state->stop.load() && state->inflight.load() == 0);
      };
      while (!finished()) {
        state->done.wait_for(lock, kProgressInterval, finished);
        if (finished() || !going) continue;
        lock.unlock();
        bool asked = true;
        try {
          asked = keep_going(state->completed.load());
        } catch (...) {
          state->stop.store(true);
          lock.lock();
          state->done.wait(lock, finished);
          close(state);
          throw;
        }
        lock.lock();
        if (!asked) {
          going = false;
          state->stop.store(true);
        }
      }
      close(state);
    }
    if (state->failure) std::rethrow_exception(state->failure);
    return going;
  }

 private:
  struct Run {
    std::size_t count = 0;
    std::size_t chunk = 1;
    const std::function<void(std::size_t)>* item = nullptr;
    CarrierWatch* watch = nullptr;  // the caller's, lent to the helpers
    std::size_t wanted = 0;         // helpers still welcome (under the pool's mutex)
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};
    std::atomic<std::size_t> inflight{0};  // threads between taking a chunk and finishing it
    std::atomic<bool> stop{false};
    std::exception_ptr failure;    // under the pool's mutex
    std::condition_variable done;  // with the pool's mutex
  };

  Pool() = default;

  // Starts helpers until there are `wanted` (or the system refuses more);
  // returns how many there are.
  std::size_t grow(std::size_t wanted) {
    if (wanted == 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The helpers start with the signals a user sends to stop a program
    // (Ctrl-C, kill, a closed terminal, Ctrl-\) blocked, so that those reach
    // the program's own threads: a program that blocks them on its thread
    // while it sets up their handler (the command line's removal of a partial
    // output file) must not see them run on a helper in between.
    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, signal);
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    try {
      while (threads_.size() < wanted) {
        threads_.emplace_back([this] { serve(); });
      }
    } catch (const std::system_error&) {
      // Run with the threads that did start.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return threads_.size();
  }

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
      run.done.notify_all();
    }
  }

  // Under mutex_: the run leaves the list of runs open to helpers.
  void close(const std::shared_ptr<Run>& run) {
    const auto it = std::find(open_.begin(), open_.end(), run);
    if (it != open_.end()) open_.erase(it);
  }

  // Under mutex_: an open run with work left that welcomes one more helper.
  std::shared_ptr<Run> pick() {
    for (auto it = open_.begin(); it != open_.end();) {
      const std::shared_ptr<Run> run = *it;
      if (run->stop.load() || run->next.load() >= run->count || run->wanted == 0) {
        it = open_.erase(it);
        continue;
      }
      if (--run->wanted == 0) open_.erase(it);
      return run;
    }
    return nullptr;
  }

  void serve() {
    for (;;) {
      std::shared_ptr<Run> run;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return (run = pick()) != nullptr; });
      }
      const CarrierWatchScope scope(run->watch);
      work(*run, [] { return true; });
    }
  }

  static inline std::atomic<Pool*> current_{nullptr};
  static inline std::mutex creating_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Run>> open_;  // runs that welcome more helpers
  std::vector<std::thread> threads_;
};

}  // namespace

bool run_pooled(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item,
                const std::function<bool(std::size_t)>& keep_going) {
  return Pool::instance().run(count, threads, item, keep_going);
}

void parallel_for(std::size_t count, const EngineOptions& options, const std::function<void(std::size_t)>& item,
                  std::size_t done_before, std::size_t total) {
  if (count == 0) return;
  const auto report = [&](std::size_t done) {
    return !options.progress || options.progress(done_before + done, total);
  };
  if (!run_pooled(count, thread_count(options, count), item, report)) throw Cancelled();
  if (!report(count)) throw Cancelled();
}

void parallel_ranges(std::size_t count, const EngineOptions& options, std::size_t max_chunk,
                     const std::function<void(std::size_t, std::size_t)>& range, std::size_t done_before,
                     std::size_t total) {
  if (count == 0) return;
  // Ranges small enough to keep every thread busy to the end, large enough
  // for a batch to pay (at most max_chunk items each, and at least an eighth
  // of that: a call of the general solver costs about a microsecond beside
  // its points and fills eight vector lanes at a time, so that 100 points in
  // ranges of one took three times as long as in ranges of six).
  const unsigned threads = thread_count(options, count);
  const std::size_t most = std::max<std::size_t>(max_chunk, 1);
  const std::size_t chunk =
      std::clamp<std::size_t>(count / (std::size_t{threads} * 16), std::max<std::size_t>(most / 8, 1), most);
  const std::size_t ranges = (count + chunk - 1) / chunk;
  const auto report = [&](std::size_t done_ranges) {
    return !options.progress || options.progress(done_before + std::min(count, done_ranges * chunk), total);
  };
  if (!run_pooled(
          ranges, thread_count(options, ranges),
          [&](std::size_t r) { range(r * chunk, std::min(count, (r + 1) * chunk)); }, report))
    throw Cancelled();
  if (!report(ranges)) throw Cancelled();
}

void for_pieces(std::size_t n, unsigned threads, std::size_t piece,
                const std::function<void(std::size_t, std::size_t)>& work) {
  if (n == 0) return;
  piece = std::max<std::size_t>(piece, 1);
  const std::size_t pieces = (n + piece - 1) / piece;
  EngineOptions options;
  options.threads = threads;
  run_pooled(
      pieces, thread_count(options, pieces), [&](std::size_t p) { work(p * piece, std::min(n, (p + 1) * piece)); },
      [](std::size_t) { return true; });
}

}  // namespace detail
}  // namespace kelvara::frontend
