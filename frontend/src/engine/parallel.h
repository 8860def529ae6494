// Runs work items 0 .. count-1 on the threads of one pool kept for the life
// of the process. Each item writes only its own output slot, so results land
// in input order whatever thread computes them. Progress is reported, and
// cancellation asked, on the calling thread.
//
// The calling thread always works. It starts alone and asks the pool's
// threads to join only once the call has run for longer than waking them
// costs (kSolo), so that a small call never touches another thread: starting
// threads for every call, or even waking sleeping ones, costs more than the
// whole of a call of a few hundred points. Several calls (from several
// threads of a program) share the pool; an item may itself run a parallel
// call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "kelvara/frontend/engine/engine.h"

namespace kelvara::frontend::detail {

// How long (its CPU time) the calling thread works alone before it asks for
// help: about what waking the pool's threads and handing them work costs on
// a virtual machine (bench/small_calls.py measures calls of every size
// against threads=1).
inline constexpr std::chrono::microseconds kSolo{60};

// Runs item(0) .. item(count - 1) on up to `threads` threads (>= 1), the
// calling thread being one of them. `keep_going(done)`, given the number of
// items finished, is asked on the calling thread about every 100 ms; when it
// returns false no further item starts and run_pooled returns false.
// Rethrows the first exception of an item (no further item starts). Returns
// once no item of the call is running. The helpers carry the caller's
// carrier watch.
bool run_pooled(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item,
                const std::function<bool(std::size_t)>& keep_going);

// run_pooled with the engine's options: thread_count(options, count) threads,
// progress reported as (done_before + items done, total), about ten times a
// second and once at the end. Throws Cancelled when the callback returns false.
void parallel_for(std::size_t count, const EngineOptions& options, const std::function<void(std::size_t)>& item,
                  std::size_t done_before, std::size_t total);

// The same, handing each thread whole ranges [begin, end) of at most
// `max_chunk` items: for work evaluated in batches (the general solver takes
// many points per call). Progress counts items, not ranges.
void parallel_ranges(std::size_t count, const EngineOptions& options, std::size_t max_chunk,
                     const std::function<void(std::size_t, std::size_t)>& range, std::size_t done_before,
                     std::size_t total);

// Runs work(begin, end) over pieces of at most `piece` items of [0, n) on up
// to `threads` threads of the pool (0: every hardware thread): copying and
// scanning arrays, no progress. Runs alone on the calling thread below
// kSolo, like run_pooled.
void for_pieces(std::size_t n, unsigned threads, std::size_t piece,
                const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace kelvara::frontend::detail
