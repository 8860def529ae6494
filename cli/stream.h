// Work cut into consecutive chunks of rows, made on worker threads and taken
// on the calling thread in row order: the text of a long table is formatted
// in parallel and written as it comes, holding a few chunks at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kelvara::cli {

// Rows [begin, end) appended to `text` (empty on entry); runs on a worker thread.
using MakeChunk = std::function<void(std::size_t begin, std::size_t end, std::string& text)>;
// The text of rows [begin, end), on the calling thread, chunk after chunk in row order.
using TakeChunk = std::function<void(std::size_t begin, std::size_t end, const std::string& text)>;

// Rows per chunk: a few dozen chunks per thread keep the threads evenly busy
// (a hemispherical point costs hundreds of stack evaluations, a row of an
// existing table a few number conversions); 1024 rows at most, so that the
// text of the chunks in flight stays in the processors' caches (some 80 KB
// of CSV a chunk) while handing a chunk over (a lock, at times a wake-up)
// stays small beside making it.
std::size_t chunk_rows(std::size_t rows, unsigned threads);

// Makes rows [0, rows) in chunks of `chunk` rows on up to `threads` threads
// (on the calling thread alone when threads <= 1) and takes every chunk in
// order. At most 3 chunks per thread are made ahead of the one taken next, so
// memory stays bounded whatever the number of rows. An exception from `make`
// (that of the earliest chunk) or from `take` stops the work and is rethrown
// once every thread has finished.
void in_row_order(std::size_t rows, std::size_t chunk, unsigned threads, const MakeChunk& make, const TakeChunk& take);

}  // namespace kelvara::cli
