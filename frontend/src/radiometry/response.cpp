// Detector and filter responses: checked tables of relative response against
// wavelength, and the reader of their text form (see emittance.h).
#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/files.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;

// ---- Responses -----------------------------------------------------------------

double Response::at(double wavelength) const {
  if (wavelength_um.empty() || !(wavelength >= wavelength_um.front() && wavelength <= wavelength_um.back())) return 0.0;
  const auto upper = std::lower_bound(wavelength_um.begin(), wavelength_um.end(), wavelength);
  const std::size_t i = static_cast<std::size_t>(upper - wavelength_um.begin());
  // At a node its own value (the interpolation formula may round away from it).
  if (wavelength_um[i] == wavelength) return value[i];
  const double x0 = wavelength_um[i - 1], x1 = wavelength_um[i];
  return value[i - 1] + (value[i] - value[i - 1]) * ((wavelength - x0) / (x1 - x0));
}

Response make_response(std::vector<double> wavelength, std::vector<double> value, std::string source) {
  if (wavelength.size() != value.size()) throw InputError(source, "the response needs as many values as wavelengths");
  if (wavelength.size() < 2) throw InputError(source, "a response needs at least two wavelengths");
  bool any = false;
  for (std::size_t i = 0; i < wavelength.size(); ++i) {
    const std::string where = "entry " + std::to_string(i) + ": ";
    if (!(std::isfinite(wavelength[i]) && wavelength[i] > 0.0))
      throw InputError(source,
                       where + "wavelength must be a positive number of µm (got " + format_number(wavelength[i]) + ")");
    if (i > 0 && !(wavelength[i] > wavelength[i - 1]))
      throw InputError(source, where + "wavelengths must ascend strictly (" + format_number(wavelength[i]) + " after " +
                                   format_number(wavelength[i - 1]) + ")");
    if (!(std::isfinite(value[i]) && value[i] >= 0.0))
      throw InputError(source, where + "response must be a finite number >= 0 (got " + format_number(value[i]) + ")");
    any = any || value[i] > 0.0;
  }
  if (!any) throw InputError(source, "the response is 0 everywhere");
  return Response{std::move(source), std::move(wavelength), std::move(value)};
}

namespace {

// Response tables hold a few hundred rows; anything far larger is not one
// (and an endless source such as /dev/zero is refused, not read until memory
// runs out).
constexpr std::size_t kMaxResponseFileBytes = std::size_t{16} << 20;

}  // namespace

Response parse_response(std::string_view text, const std::string& source) {
  text = without_bom(text);
  std::vector<double> wavelength, value;
  std::size_t line_number = 0;
  std::size_t start = 0;
  bool seen_data = false;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
    for (char& c : line)
      if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
    const std::string_view trimmed = detail::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    std::istringstream fields{std::string(trimmed)};
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    const auto x = words.size() >= 1 ? detail::read_number(words[0]) : std::nullopt;
    const auto y = words.size() >= 2 ? detail::read_number(words[1]) : std::nullopt;
    if (!x || !y) {
      if (!seen_data && !x && !detail::starts_like_number(words[0])) {  // a header line of names
        seen_data = true;
        if (end == text.size()) break;
        continue;
      }
      throw InputError(source, "line " + std::to_string(line_number) +
                                   ": expected two numbers (wavelength in µm, relative response), got " +
                                   detail::quoted(trimmed));
    }
    if (words.size() > 2) throw InputError(source, "line " + std::to_string(line_number) + ": more than two columns");
    seen_data = true;
    wavelength.push_back(*x);
    value.push_back(*y);
    if (end == text.size()) break;
  }
  return make_response(std::move(wavelength), std::move(value), source);
}

Response read_response_file(const std::string& path) {
  return parse_response(read_input_file(path, "response file", kMaxResponseFileBytes,
                                        "not a response table (a few hundred rows take a few kilobytes)"),
                        path);
}
}  // namespace kelvara::frontend
