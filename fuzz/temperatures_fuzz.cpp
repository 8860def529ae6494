// Fuzz target: temperatures as a person types them on the command line or in
// Python ("950C", "1200 K", "27C,1000", ranges "300:1300:50", "500C:900C:100").
//
// The input is the text. Checked on every input:
//   - the reader either returns or throws InputError with a one-line message
//     that starts with the option's name, holds no control character and is
//     of bounded length; any other exception escapes and is reported;
//   - it returns at least one temperature, every one finite and above
//     absolute zero, and at most kMaxTemperatures of them;
//   - the text with its unit marks removed reads, as plain kelvin, to the
//     same temperatures when it carries none.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"

namespace {

namespace fe = kelvara::frontend;

const std::string kOption = "--temperature";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "kelvara temperature fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check_message(const std::string& message) {
  if (message.rfind(kOption + ": ", 0) != 0) fail("message does not start with the option", message);
  for (char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("control character in the message", message);
  if (message.size() > 4096) fail("message grows with the input", message.substr(0, 200));
}

bool has_unit_letter(std::string_view text) {
  for (char c : text)
    if (c == 'c' || c == 'C' || c == 'k' || c == 'K' || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  try {
    const std::vector<double> t = fe::parse_temperatures(text, kOption);
    if (t.empty()) fail("no temperature", std::string(text));
    if (t.size() > fe::kMaxTemperatures) fail("more than kMaxTemperatures", std::to_string(t.size()));
    for (double v : t)
      if (!(std::isfinite(v) && v > 0.0)) fail("temperature not above absolute zero", std::to_string(v));
    // Without unit marks the text is a plain value list in kelvin.
    if (!has_unit_letter(text)) {
      const std::vector<double> plain = fe::parse_values(text, kOption);
      if (plain != t) fail("plain kelvin read differently", std::string(text));
    }
  } catch (const fe::InputError& e) {
    check_message(e.what());
  }
  return 0;
}
