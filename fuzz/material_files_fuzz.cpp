// Fuzz target: the readers of material files (database pages in YAML, plain
// text tables, temperature-series descriptions) shared by the command-line
// tool and the Python package.
//
// The first byte chooses the reader, the rest is the file's text. A series
// description is written to a scratch folder that holds member files of its
// own (a.csv, b.yml, and fifo.yml, a FIFO no one writes to: a reader that
// opened it for reading would block, which the fuzzer reports as a timeout)
// and read from there; descriptions naming paths outside it (a '/' or a
// '\\') are skipped, so that no input reaches devices or other files of the
// machine. Checked on every input:
//   - the reader either returns or throws InputError with a one-line message
//     that starts with the file name; any other exception escapes and is
//     reported;
//   - returned data have a range low <= high, and n and k at both ends, in the
//     middle and at every breakpoint can be evaluated (no read outside the
//     tables); every table node gives its own values exactly.
//   - a UTF-8 byte-order mark before the text changes nothing: the same data,
//     or the same message.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/text/errors.h"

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
  if (const auto temperatures = data.temperature_range())
    for (double t : {temperatures->low, temperatures->high, 0.5 * (temperatures->low + temperatures->high)})
      (void)data.nk(0.5 * (span.low + span.high), t);
  const fe::Spectrum& s = data.members.front();
  if (s.n.formula == 0 && !data.is_series()) {
    for (std::size_t i = 0; i < s.n.wavelength.size(); ++i) {
      const double w = s.n.wavelength[i];
      if (w < span.low || w > span.high) continue;
      if (!(s.at(w).n == s.n.value[i])) fail("table node not exact", std::to_string(i));
    }
  }
}

// What read data are, bit for bit: the range, the breakpoints and n, k in
// the middle.
std::string outcome(const fe::OpticalData& data) {
  std::string text;
  char number[64];
  const auto add = [&](double value) {
    std::snprintf(number, sizeof number, "%a ", value);
    text += number;
  };
  const fe::Interval span = data.range();
  add(span.low);
  add(span.high);
  for (double w : data.breakpoints()) add(w);
  const fe::Nk middle = data.nk(0.5 * (span.low + span.high), 300.0);
  add(middle.n);
  add(middle.k);
  return text;
}

// The scratch folder of series descriptions, made once per process.
const std::string& scratch() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kelvara-fuzz-series-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make a scratch folder", "");
    const std::string dir = pattern;
    std::ofstream(dir + "/a.csv") << "wavelength um, n, k\n1 1.5 0.01\n2 1.6 0.02\n3 1.7 0\n";
    std::ofstream(dir + "/b.yml") << "REFERENCES: fuzz\nDATA:\n  - type: tabulated nk\n    data: |\n"
                                     "        1.5 2.0 0.1\n        2.5 2.1 0.2\n";
    if (mkfifo((dir + "/fifo.yml").c_str(), 0600) != 0) fail("cannot make a FIFO", "");
    return dir;
  }();
  return folder;
}

void check_message(const fe::InputError& e, const std::string& file) {
  const std::string message = e.what();
  if (message.rfind(file + ": ", 0) != 0) fail("message does not start with the file name", message);
  if (message.find('\n') != std::string::npos) fail("message spans lines", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  if (bytes[0] % 3 == 2) {
    if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return 0;
    const std::string path = scratch() + "/series.yml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
      check(fe::load_optical_file(path));
    } catch (const fe::InputError& e) {
      check_message(e, path);
    }
    return 0;
  }
  const auto read = [&](std::string_view page) {
    return bytes[0] % 3 == 0 ? fe::parse_database_yaml(page, kFile) : fe::parse_text_table(page, kFile);
  };
  std::string plain;  // what the text gives: a message, or the data's ranges
  try {
    const fe::OpticalData data = read(text);
    check(data);
    plain = outcome(data);
  } catch (const fe::InputError& e) {
    check_message(e, kFile);
    plain = e.what();
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return 0;  // a mark already
  const std::string marked = "\xEF\xBB\xBF" + std::string(text);
  std::string with_mark;
  try {
    const fe::OpticalData data = read(marked);
    with_mark = outcome(data);
  } catch (const fe::InputError& e) {
    with_mark = e.what();
  }
  if (with_mark != plain) fail("a byte-order mark changes the outcome", plain + "\n" + with_mark);
  return 0;
}
