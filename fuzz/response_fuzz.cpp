// Fuzz target: the reader of detector and filter response tables (two columns,
// wavelength in µm and relative response) shared by the command-line tool and
// the Python package.
//
// The input is the file's text. Checked on every input:
//   - the reader either returns or throws InputError with a one-line message
//     that starts with the file name, holds no control character and is of
//     bounded length; any other exception escapes and is reported;
//   - a returned response has at least two rows, wavelengths positive, finite
//     and strictly ascending, values finite, >= 0 and not all 0;
//   - it gives its own value at every node, a value between its neighbours'
//     between two nodes, and 0 outside its wavelengths.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvara/frontend/emittance.h"
#include "kelvara/frontend/errors.h"

namespace {

namespace fe = kelvara::frontend;

const std::string kFile = "fuzz-response";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "kelvara response fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check_message(const std::string& message) {
  if (message.rfind(kFile + ": ", 0) != 0) fail("message does not start with the file name", message);
  for (char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("control character in the message", message);
  if (message.size() > 4096) fail("message grows with the input", message.substr(0, 200));
}

void check(const fe::Response& r) {
  const auto& x = r.wavelength_um;
  const auto& y = r.value;
  if (x.size() != y.size() || x.size() < 2) fail("fewer than two rows", std::to_string(x.size()));
  bool any = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(std::isfinite(x[i]) && x[i] > 0.0)) fail("wavelength not positive", std::to_string(i));
    if (i > 0 && !(x[i] > x[i - 1])) fail("wavelengths not ascending", std::to_string(i));
    if (!(std::isfinite(y[i]) && y[i] >= 0.0)) fail("response not finite and >= 0", std::to_string(i));
    any = any || y[i] > 0.0;
  }
  if (!any) fail("response 0 everywhere", "");
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(r.at(x[i]) == y[i])) fail("node does not give its own value", std::to_string(i));
    if (i + 1 < x.size()) {
      const double middle = x[i] + 0.5 * (x[i + 1] - x[i]);
      const double v = r.at(middle);
      if (!(v >= std::min(y[i], y[i + 1]) && v <= std::max(y[i], y[i + 1])))
        fail("value between nodes outside its neighbours'", std::to_string(i));
    }
  }
  if (r.at(std::nextafter(x.front(), 0.0)) != 0.0 || r.at(std::nextafter(x.back(), HUGE_VAL)) != 0.0 ||
      r.at(NAN) != 0.0)
    fail("response outside its wavelengths", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  try {
    check(fe::parse_response(text, kFile));
  } catch (const fe::InputError& e) {
    check_message(e.what());
  }
  return 0;
}
