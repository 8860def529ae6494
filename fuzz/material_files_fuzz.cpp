// Fuzz target: the readers of material files (database pages in YAML, plain
// text tables) shared by the command-line tool and the Python package.
//
// The first byte chooses the reader, the rest is the file's text. Checked on
// every input:
//   - the reader either returns or throws InputError with a one-line message
//     that starts with the file name; any other exception escapes and is
//     reported;
//   - returned data have a range low <= high, and n and k at both ends, in the
//     middle and at every breakpoint can be evaluated (no read outside the
//     tables); every table node gives its own values exactly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvara/frontend/errors.h"
#include "kelvara/frontend/optical_data.h"

namespace {

namespace fe = kelvara::frontend;

const std::string kFile = "fuzz-file";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "kelvara material file fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check(const fe::OpticalData& data) {
  if (data.members.empty()) fail("no members", "");
  const fe::Interval span = data.range();
  if (!(span.low <= span.high)) fail("empty range", data.range_text());
  for (double w : {span.low, span.high, 0.5 * (span.low + span.high)}) (void)data.nk(w, 300.0);
  for (double w : data.breakpoints()) (void)data.nk(w, 300.0);
  const fe::Spectrum& s = data.members.front();
  if (s.n.formula == 0) {
    for (std::size_t i = 0; i < s.n.wavelength.size(); ++i) {
      const double w = s.n.wavelength[i];
      if (w < span.low || w > span.high) continue;
      if (!(s.at(w).n == s.n.value[i])) fail("table node not exact", std::to_string(i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  try {
    const fe::OpticalData data =
        bytes[0] % 2 == 0 ? fe::parse_database_yaml(text, kFile) : fe::parse_text_table(text, kFile);
    check(data);
  } catch (const fe::InputError& e) {
    const std::string message = e.what();
    if (message.rfind(kFile + ": ", 0) != 0) fail("message does not start with the file name", message);
    if (message.find('\n') != std::string::npos) fail("message spans lines", message);
  }
  return 0;
}
