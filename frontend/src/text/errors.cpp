#include "kelvara/frontend/text/errors.h"

#include <string_view>
#include <utility>

#include "text/numbers.h"

namespace kelvara::frontend {
namespace {

// Length in bytes of the well-formed UTF-8 character at the start of `text`,
// or 0 when it is not one (a stray continuation byte, a truncated or overlong
// sequence, a surrogate, a code point beyond U+10FFFF).
std::size_t utf8_character(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// A problem quotes user input shortened; this bounds any that does not, so
// that a message never grows with the input.
constexpr std::size_t kLongestProblem = 2000;

// Messages are read as UTF-8 text (Python decodes them strictly) and are one
// line: bytes of a file name or a stack that are not UTF-8, and line breaks
// and other control characters (a file name may hold them), are written as
// \xNN.
std::string valid_utf8(std::string text) {
  std::string out;
  std::string_view rest(text);
  bool changed = false;
  while (!rest.empty()) {
    const std::size_t length = utf8_character(rest);
    const auto first = static_cast<unsigned char>(rest[0]);
    if (length == 0 || (first < 0x20 && first != '\t') || first == 0x7f) {
      static const char digits[] = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(rest[0]);
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
      rest.remove_prefix(1);
      changed = true;
    } else {
      out.append(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
  return changed ? out : text;
}

std::string compose(const std::string& source, int layer, const std::string& layer_label, const std::string& field,
                    const std::string& problem) {
  std::string text;
  auto part = [&text](const std::string& piece) {
    if (piece.empty()) return;
    if (!text.empty()) text += ": ";
    text += piece;
  };
  part(source);
  if (layer >= 0) {
    std::string where = "layer " + std::to_string(layer);
    if (!layer_label.empty()) where += " (" + layer_label + ")";
    part(where);
  }
  if (!field.empty()) part("field \"" + field + "\"");
  part(problem);
  return text;
}

}  // namespace

InputError::InputError(std::string source, int layer, std::string field, std::string problem, std::string layer_label)
    : InputError(Parts{valid_utf8(std::move(source)), layer, valid_utf8(detail::shortened(field)),
                       valid_utf8(detail::shortened(problem, kLongestProblem)), valid_utf8(std::move(layer_label))}) {}

InputError::InputError(Parts parts)
    : std::runtime_error(compose(parts.source, parts.layer, parts.layer_label, parts.field, parts.problem)),
      source_(std::move(parts.source)),
      layer_(parts.layer),
      field_(std::move(parts.field)),
      problem_(std::move(parts.problem)) {}

InputError::InputError(std::string source, std::string problem)
    : InputError(std::move(source), -1, {}, std::move(problem)) {}

}  // namespace kelvara::frontend
