// Value lists of the command line: "725", "0.4,0.6,1", "0.4:20:0.1".
#include "kelvara/frontend/text/sweep.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/parallel.h"
#include "kelvara/frontend/text/errors.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::read_number;
using detail::trim;

namespace {

double number(std::string_view text, const std::string& option, const std::string& what) {
  bool underflow = false;
  const auto value = read_number(text, &underflow);
  const std::string quoted = detail::quoted(trim(text));
  if (underflow) throw InputError(option, what + quoted + " is too small for a double (it would be read as 0)");
  if (!value) throw InputError(option, what + quoted + " is not a number");
  if (!std::isfinite(*value)) throw InputError(option, what + quoted + " is not finite");
  return *value;
}

// Runs work(begin, end) over pieces of `piece` items of [0, n) on up to
// `threads` threads of the engine's pool (0: every hardware thread), each
// taking the next piece when done with one, so that a thread slowed down by
// other work holds up none.
template <class Work>
void run_in_slices(std::size_t n, unsigned threads, std::size_t piece, const Work& work) {
  detail::for_pieces(n, threads, piece, work);
}

// Room for n values in `values`. A list of millions of values asks for
// large pages, and the threads of the run map them, each its share: on some
// virtual machines mapping memory on first touch costs tens of microseconds
// per 4 KiB page, 70 ms for a list of two million values on one thread.
void reserve_large(std::vector<double>& values, std::size_t n, unsigned threads) {
  values.reserve(n);
#ifdef __linux__
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(values.data());
  const std::uintptr_t end = begin + values.capacity() * sizeof(double);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = end & ~(kLargePage - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // Piece 0 is the part before the first large page, piece p > 0 the large
  // page at first + (p - 1) * kLargePage (the last one cut at the end).
  // Systems without MADV_POPULATE_WRITE map the pages as they are first
  // written instead.
  const std::uintptr_t low = begin & ~(kPage - 1);
  const std::uintptr_t high = (end + kPage - 1) & ~(kPage - 1);
  const std::size_t pieces = 1 + (high - first + kLargePage - 1) / kLargePage;
  run_in_slices(pieces, threads, 1, [=](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) {
      const std::uintptr_t a = p == 0 ? low : first + (p - 1) * kLargePage;
      const std::uintptr_t b = std::min(high, first + p * kLargePage);
      if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
    }
  });
#endif
#else
  (void)threads;
#endif
}

void append_range(std::string_view item, const std::string& option, std::size_t max_values, unsigned threads,
                  std::vector<double>& values) {
  std::string_view parts[3];
  std::size_t start = 0;
  int n = 0;
  while (true) {
    const auto colon = item.find(':', start);
    if (n == 3)
      throw InputError(option, "range " + detail::quoted(item) + " has more than three parts; write start:stop:step");
    parts[n++] = item.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (n != 3) throw InputError(option, "range " + detail::quoted(item) + " needs a step; write start:stop:step");
  const double first = number(parts[0], option, "range start ");
  const double last = number(parts[1], option, "range stop ");
  const double step = number(parts[2], option, "range step ");
  const std::string range = "range " + detail::printable(trim(item));
  if (step == 0.0) throw InputError(option, range + ": the step must not be 0");
  if ((last - first) * step < 0.0)
    throw InputError(option, range + ": the step " + format_number(step) + " leads away from the stop " +
                                 format_number(last) + " (use a " + (step > 0 ? "negative" : "positive") + " step)");
  // Number of values; the stop counts when it lies on the step to 1e-9 of a step.
  const double span = (last - first) / step;
  if (!(span < static_cast<double>(max_values)))
    throw InputError(option, range + ": more than " + std::to_string(max_values) + " values");
  const auto count = static_cast<std::size_t>(std::floor(span + 1e-9)) + 1;
  if (values.size() + count > max_values)
    throw InputError(option, "more than " + std::to_string(max_values) + " values");
  // start + i*step carries the rounding of binary arithmetic (0.4 + 3*0.1 is
  // 0.7000000000000001); a value is replaced by its 15-significant-digit
  // decimal form when that moves it by less than a billionth of a step, so
  // that ranges hold the decimal numbers people write and stops are met.
  const auto value_at = [first, step](std::size_t i) {
    double value = first + static_cast<double>(i) * step;
    if (i > 0) {
      char text[64];
      const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
      const auto decimal = read_number(std::string_view(text, static_cast<std::size_t>(end - text)));
      if (decimal && std::fabs(*decimal - value) <= 1e-9 * std::fabs(step)) value = *decimal;
    }
    return value;
  };
  const std::size_t at = values.size();
  reserve_large(values, at + count, threads);
  values.resize(at + count);
  // Each value on its own: a long range (a few hundred nanoseconds a value)
  // is laid out on several threads, with the same values.
  double* const out = values.data() + at;
  // Pieces of 8192 values (about a millisecond), from 65536 values on.
  run_in_slices(count, count < (std::size_t{1} << 16) ? 1 : threads, std::size_t{1} << 13,
                [&](std::size_t begin, std::size_t end) {
                  for (std::size_t i = begin; i < end; ++i) out[i] = value_at(i);
                });
}

}  // namespace

std::vector<double> parse_values(std::string_view text, std::string_view option_name, unsigned threads) {
  return parse_values_at_most(text, option_name, kMaxSweepPoints, threads);
}

std::vector<double> parse_values_at_most(std::string_view text, std::string_view option_name, std::size_t max_values,
                                         unsigned threads) {
  const std::string option(option_name);
  if (trim(text).empty()) throw InputError(option, "no value given");
  std::vector<double> values;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const auto item =
        trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (item.empty()) throw InputError(option, "empty item in " + detail::quoted(text));
    if (item.find(':') != std::string_view::npos) {
      append_range(item, option, max_values, threads, values);
    } else {
      if (values.size() >= max_values) throw InputError(option, "more than " + std::to_string(max_values) + " values");
      values.push_back(number(item, option, ""));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

namespace {

// Throws InputError when a grid of these lists exceeds kMaxSweepPoints.
void check_grid_size(const std::vector<double>& wavelengths_um, const std::vector<double>& angles_deg,
                     const std::vector<double>& temperatures_k) {
  const double size = static_cast<double>(wavelengths_um.size()) * static_cast<double>(angles_deg.size()) *
                      static_cast<double>(temperatures_k.size());
  if (size > static_cast<double>(kMaxSweepPoints))
    throw InputError("sweep", std::to_string(wavelengths_um.size()) + " wavelengths x " +
                                  std::to_string(angles_deg.size()) + " angles x " +
                                  std::to_string(temperatures_k.size()) + " temperatures is more than " +
                                  std::to_string(kMaxSweepPoints) + " points");
}

}  // namespace

std::vector<Point> make_grid(const std::vector<double>& wavelengths_um, const std::vector<double>& angles_deg,
                             const std::vector<double>& temperatures_k) {
  check_grid_size(wavelengths_um, angles_deg, temperatures_k);
  std::vector<Point> points;
  points.reserve(wavelengths_um.size() * angles_deg.size() * temperatures_k.size());
  for (double temperature : temperatures_k)
    for (double angle : angles_deg)
      for (double wavelength : wavelengths_um) points.push_back(Point{wavelength, angle, temperature});
  return points;
}

Grid::Grid(std::vector<double> wavelengths_um, std::vector<double> angles_deg, std::vector<double> temperatures_k)
    : wavelengths_(std::move(wavelengths_um)),
      angles_(std::move(angles_deg)),
      temperatures_(std::move(temperatures_k)) {
  check_grid_size(wavelengths_, angles_, temperatures_);
  size_ = wavelengths_.size() * angles_.size() * temperatures_.size();
}

void Grid::fill(std::size_t begin, std::size_t end, Point* out) const {
  for (std::size_t i = begin; i < end; ++i) *out++ = (*this)[i];
}

}  // namespace kelvara::frontend
