// JSON text as a document for the stack reader, refusing what nlohmann::json
// would accept silently: a NUL byte (which ends its input early), nesting far
// deeper than any stack, a key given twice in one object (the last would win)
// and a non-zero number too small for a double (which it reads as 0).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelvara::frontend::detail {

// A stack document is 4 levels deep (document, "layers", a layer, its [c0,
// c1, c2]); anything this deep is not a stack, and deeper values could
// exhaust the stack of whatever walks them recursively.
inline constexpr int kMaxJsonDepth = 64;

// The document of `text` (comments allowed); InputError naming `source`
// ("malformed JSON: ...") for anything else.
nlohmann::json read_json_document(std::string_view text, const std::string& source);

}  // namespace kelvara::frontend::detail
