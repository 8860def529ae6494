// The one word splitter of the front end: the words of a layer description,
// of a list of coefficients, of a table's row or header. A word is a longest
// run of bytes that are not separators; separators never make empty words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvara::frontend::detail {

// A set of byte values that separate words.
class Separators {
 public:
  constexpr explicit Separators(std::string_view bytes) {
    for (char c : bytes) add(c);
  }
  // Every byte but those of `bytes`.
  static constexpr Separators all_but(std::string_view bytes) {
    Separators set{std::string_view{}};
    for (int b = 0; b < 256; ++b) set.add(static_cast<char>(b));
    for (char c : bytes) set.remove(c);
    return set;
  }
  constexpr bool operator()(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return ((bits_[b >> 6] >> (b & 63)) & 1u) != 0;
  }

 private:
  constexpr void add(char c) {
    const auto b = static_cast<unsigned char>(c);
    bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  constexpr void remove(char c) {
    const auto b = static_cast<unsigned char>(c);
    bits_[b >> 6] &= ~(std::uint64_t{1} << (b & 63));
  }
  std::uint64_t bits_[4]{};
};

// White space as the C locale has it (what std::isspace finds there).
inline constexpr Separators kWhiteSpace{" \t\n\v\f\r"};

// The next word of `text` at or after byte `from`, which is moved past it; an
// empty view (at the end of `text`) when no word is left.
std::string_view next_word(std::string_view text, std::size_t& from, const Separators& separators = kWhiteSpace);

// Every word of `text`, in order: views into `text`.
std::vector<std::string_view> split_words(std::string_view text, const Separators& separators = kWhiteSpace);

}  // namespace kelvara::frontend::detail
