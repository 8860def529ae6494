// Runs work items 0 .. count-1 on several threads. Each item writes only its
// own output slot, so results land in input order whatever thread computes
// them. Progress is reported, and cancellation asked, on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

#include "kelvara/frontend/engine.h"

namespace kelvara::frontend::detail {

// Work items are handed out in chunks of `chunk` consecutive items.
// `done_before` and `total` only shape the progress reports of a run made of
// several phases. Rethrows the first exception of any item; throws Cancelled
// when the callback returns false.
void parallel_for(std::size_t count, const EngineOptions& options, const std::function<void(std::size_t)>& item,
                  std::size_t done_before, std::size_t total);

// The same, handing each thread whole ranges [begin, end) of at most
// `max_chunk` items: for work evaluated in batches (the general solver takes
// many points per call). Progress counts items, not ranges.
void parallel_ranges(std::size_t count, const EngineOptions& options, std::size_t max_chunk,
                     const std::function<void(std::size_t, std::size_t)>& range, std::size_t done_before,
                     std::size_t total);

}  // namespace kelvara::frontend::detail
