#include "text/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvara::frontend::detail {

bool nonzero_mantissa(std::string_view text) {
  const auto mantissa = text.substr(0, text.find_first_of("eE"));
  return mantissa.find_first_of("123456789") != std::string_view::npos;
}

std::optional<double> read_number(std::string_view text, bool* underflow) {
  if (underflow != nullptr) *underflow = false;
  text = trim(text);
  // A leading '+' is allowed, as people write "+5"; from_chars does not take
  // it. One sign only: "+-5" and "++5" are not numbers.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  // Locale-independent; reads "inf" and "nan" as such, callers check finiteness.
  const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range && result.ptr == end) {
    // Beyond the double range: infinity (rejected by the callers' finiteness
    // checks); a non-zero magnitude too small for a double (which would round
    // to 0) is no number the caller can use.
    const auto e = text.find_first_of("eE");
    bool large;
    if (e != std::string_view::npos) {
      large = text[e + 1] != '-';
    } else {
      const auto integer_part = text.substr(0, text.find('.'));
      large = integer_part.find_first_of("123456789") != std::string_view::npos;
    }
    if (large) return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (underflow != nullptr) *underflow = true;
    return std::nullopt;
  }
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";  // of either sign
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  return std::string(buffer, result.ptr);
}

std::string format_temperature(double kelvin) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, kelvin, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string_view trim(std::string_view text) {
  const char* spaces = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

bool starts_like_number(std::string_view cell) {
  cell = trim(cell);
  if (cell.empty()) return false;
  const char c = cell.front();
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back up to the first byte of a UTF-8 character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : shortened(text)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      static const char digits[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

std::pair<double, double> min_max(const std::vector<double>& values) {
  double low[4], high[4];
  for (int k = 0; k < 4; ++k) low[k] = high[k] = values[0];
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    for (int k = 0; k < 4; ++k) {
      low[k] = std::min(low[k], values[i + k]);
      high[k] = std::max(high[k], values[i + k]);
    }
  }
  for (; i < values.size(); ++i) {
    low[0] = std::min(low[0], values[i]);
    high[0] = std::max(high[0], values[i]);
  }
  return {std::min(std::min(low[0], low[1]), std::min(low[2], low[3])),
          std::max(std::max(high[0], high[1]), std::max(high[2], high[3]))};
}

}  // namespace kelvara::frontend::detail
