#include "text/json_document.h"

#include <set>
#include <utility>
#include <vector>

#include "kelvara/frontend/text/errors.h"
#include "text/numbers.h"

namespace kelvara::frontend::detail {

using nlohmann::json;

namespace {

// Builds the document through nlohmann::json's own DOM builder, watching the
// nesting depth, the keys of every open object and the text of every
// floating-point number on the way.
class CheckedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  CheckedBuilder(json& document, const std::string& source) : dom_(document, true), source_(source) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    // strtod rounds a non-zero literal below the smallest double to 0.
    if (value == 0.0 && nonzero_mantissa(text))
      fail("the number " + shortened(text) + " is too small for a double (it would be read as 0)");
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }

  bool start_object(std::size_t elements) {
    enter();
    keys_.emplace_back();
    return dom_.start_object(elements);
  }
  bool key(string_t& name) {
    if (!keys_.back().insert(name).second) fail("the key \"" + shortened(name) + "\" is given twice in one object");
    return dom_.key(name);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    enter();
    return dom_.start_array(elements);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
    return dom_.parse_error(position, last_token, error);  // throws the parser's exception
  }

 private:
  void enter() {
    if (++depth_ > kMaxJsonDepth)
      fail("nested more than " + std::to_string(kMaxJsonDepth) + " levels deep (a stack file needs 4)");
  }
  [[noreturn]] void fail(const std::string& problem) const { throw InputError(source_, "malformed JSON: " + problem); }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  const std::string& source_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

std::string strip_exception_id(const std::string& text) {
  // nlohmann messages start with "[json.exception.parse_error.101] ".
  const auto close = text.find("] ");
  return close == std::string::npos ? text : text.substr(close + 2);
}

}  // namespace

json read_json_document(std::string_view text, const std::string& source) {
  // nlohmann::json takes a NUL byte for the end of its input and would
  // ignore whatever follows; in JSON text it can only be a mistake.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    throw InputError(source,
                     "malformed JSON: a NUL byte at byte " + std::to_string(nul + 1) + " (a stack file is text)");
  json document;
  CheckedBuilder builder(document, source);
  try {
    json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/true);
  } catch (const json::exception& e) {
    // parse_error for bad syntax, out_of_range for a number beyond the range
    // of a double (1e999): both are text the user has to correct.
    // The message quotes the last token read, which may be as long as the file.
    throw InputError(source, "malformed JSON: " + shortened(strip_exception_id(e.what()), 200));
  }
  return document;
}

}  // namespace kelvara::frontend::detail
