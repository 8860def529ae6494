#include "text/words.h"

namespace kelvara::frontend::detail {

std::string_view next_word(std::string_view text, std::size_t& from, const Separators& separators) {
  std::size_t i = from;
  while (i < text.size() && separators(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && !separators(text[i])) ++i;
  from = i;
  return text.substr(start, i - start);
}

std::vector<std::string_view> split_words(std::string_view text, const Separators& separators) {
  std::vector<std::string_view> words;
  std::size_t from = 0;
  for (std::string_view word = next_word(text, from, separators); !word.empty();
       word = next_word(text, from, separators))
    words.push_back(word);
  return words;
}

}  // namespace kelvara::frontend::detail
