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
//   - a UTF-8 byte-order mark before the text changes nothing.
// The same text, written to a file, is also read as the measured data of a
// fit (a table file of rows of 2 or 3 numbers) and checked as the fitters
// check it: only InputError naming the file, on one line; rows of finite
// numbers, all of one width; the same rows with a byte-order mark.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"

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

// The outcome of reading `text` as a response: its rows bit for bit, or the message.
std::string response_outcome(std::string_view text) {
  try {
    const fe::Response r = fe::parse_response(text, kFile);
    check(r);
    std::string out;
    char number[64];
    for (std::size_t i = 0; i < r.wavelength_um.size(); ++i) {
      std::snprintf(number, sizeof number, "%a %a\n", r.wavelength_um[i], r.value[i]);
      out += number;
    }
    return out;
  } catch (const fe::InputError& e) {
    check_message(e.what());
    return e.what();
  }
}

// A scratch file of measured data, made once per process.
const std::string& data_file() {
  static const std::string path = [] {
    char pattern[] = "/tmp/kelvara-fuzz-data-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make a scratch folder", "");
    return std::string(pattern) + "/data.csv";
  }();
  return path;
}

// The outcome of reading `text` as fit data from the scratch file.
std::string data_outcome(std::string_view text) {
  const std::string& path = data_file();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  try {
    const auto rows = fe::read_number_rows(path, 2, 3, "2 or 3 columns");
    std::string out;
    char number[64];
    for (const auto& row : rows) {
      if (row.size() != rows.front().size() || row.size() < 2 || row.size() > 3) fail("rows of other widths", "");
      for (double v : row) {
        if (!std::isfinite(v)) fail("a number that is not finite", "");
        std::snprintf(number, sizeof number, "%a ", v);
        out += number;
      }
      out += "\n";
    }
    // The fitters' checks of the rows, with unit scales: refuse or pass.
    std::vector<double> wavelength, measured, scale;
    for (const auto& row : rows) {
      wavelength.push_back(row[0]);
      measured.push_back(row[1]);
      scale.push_back(row.size() == 3 ? std::fabs(row[2]) : 1.0);
    }
    try {
      fe::check_fit_data(wavelength, measured, scale, path);
    } catch (const fe::InputError& e) {
      const std::string message = e.what();
      if (message.rfind(path + ": ", 0) != 0 || message.find('\n') != std::string::npos)
        fail("fit data message", message);
    }
    return out;
  } catch (const fe::InputError& e) {
    const std::string message = e.what();
    if (message.rfind(path + ": ", 0) != 0) fail("data message does not start with the file name", message);
    if (message.find('\n') != std::string::npos) fail("data message spans lines", message);
    return message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const std::string response = response_outcome(text);
  const std::string data = data_outcome(text);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return 0;  // a mark already
  const std::string marked = "\xEF\xBB\xBF" + std::string(text);
  if (response_outcome(marked) != response) fail("a byte-order mark changes the response", response);
  if (data_outcome(marked) != data) fail("a byte-order mark changes the data", data);
  return 0;
}
