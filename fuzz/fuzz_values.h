// Decoding fuzzer bytes into the values a caller of Kelvara might pass: mostly
// plausible physical inputs, often the non-finite and extreme values that
// must not make the library step outside its arrays.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace kelvara_fuzz {

// A double: a special value, a value in [lo, hi] (the quantity's physical
// range, in its C API unit), or any bit pattern.
inline double consume_double(FuzzedDataProvider& in, double lo, double hi) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return inf;
    case 2:
      return -inf;
    case 3:
      return 0.0;
    case 4:
      return -0.0;
    case 5:
      return std::numeric_limits<double>::max();
    case 6:
      return -std::numeric_limits<double>::max();
    case 7:
      return std::numeric_limits<double>::denorm_min();
    case 8:
      return -in.ConsumeFloatingPointInRange<double>(lo, hi);  // wrong sign
    case 9:
      return in.ConsumeFloatingPoint<double>();
    case 10: {
      uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    default:
      return in.ConsumeFloatingPointInRange<double>(lo, hi);
  }
}

// Material code: the defined codes 0 to 6 most of the time, else any int32.
inline int32_t consume_material(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeIntegral<int32_t>();
  return in.ConsumeIntegralInRange<int32_t>(-1, 7);
}

// Polarization selector: 1 (p), 2 (s), or any other value (the mean).
inline int32_t consume_polarization(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 0;
    case 3:
      return -1;
    case 4:
      return 3;
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

// A layer count outside the contract 1..50.
inline int32_t consume_out_of_contract_count(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<int32_t>(-3, 0);
    case 1:
      return in.ConsumeIntegralInRange<int32_t>(51, 60);
    case 2:
      return in.ConsumeIntegralInRange<int32_t>(std::numeric_limits<int32_t>::min(), 0);
    default:
      return in.ConsumeIntegralInRange<int32_t>(51, std::numeric_limits<int32_t>::max());
  }
}

// Exactly n elements on the heap, so that AddressSanitizer reports the first
// element read or written beyond them. Zero elements still give a distinct
// pointer that must not be dereferenced.
template <typename T>
std::unique_ptr<T[]> exact_array(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

// Bitwise equality that also holds between two NaN results of the same
// computation.
inline bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

}  // namespace kelvara_fuzz
