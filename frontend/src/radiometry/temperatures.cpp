// Temperatures as a person types them, in kelvin or degrees Celsius (see
// emittance.h).
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/sweep.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;

// ---- Temperatures as typed -----------------------------------------------------

namespace {

// Splits a trailing unit from one item: returns the factor/offset to kelvin.
struct Unit {
  double offset = 0.0;  // kelvin = value + offset
};

bool strip_suffix(std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string tail = text.substr(text.size() - suffix.size());
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail != suffix) return false;
  text.erase(text.size() - suffix.size());
  return true;
}

// Removes every unit mark of an item (on each end of a range) and returns the
// item's unit; mixing units in one item is an error.
Unit take_unit(std::string& item, std::string_view option) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = item.find(':', start);
    parts.push_back(item.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  int unit = -1;  // -1 none, 0 kelvin, 1 celsius
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string& p = parts[i];
    p = std::string(detail::trim(p));
    int here = -1;
    if (strip_suffix(p,
                     "\xc2\xb0"
                     "c") ||
        strip_suffix(p, "degc") || strip_suffix(p, "c"))
      here = 1;
    else if (strip_suffix(p, "k"))
      here = 0;
    p = std::string(detail::trim(p));
    if (here >= 0 && i == 2 && parts.size() == 3) continue;  // a step may carry the unit too
    if (here >= 0) {
      if (unit >= 0 && unit != here)
        throw InputError(std::string(option), detail::quoted(item) + " mixes kelvin and degrees Celsius");
      unit = here;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ":" : "") + parts[i];
  item = joined;
  return Unit{unit == 1 ? 273.15 : 0.0};
}

}  // namespace

std::vector<double> parse_temperatures(std::string_view text, std::string_view option) {
  std::vector<double> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string item(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const Unit unit = take_unit(item, option);
    const std::vector<double> values = parse_values_at_most(item, option, kMaxTemperatures);
    if (out.size() + values.size() > kMaxTemperatures)
      throw InputError(std::string(option), "more than " + std::to_string(kMaxTemperatures) + " temperatures");
    for (double v : values) {
      const double kelvin = v + unit.offset;
      if (!(std::isfinite(kelvin) && kelvin > 0.0))
        throw InputError(std::string(option), format_number(v) + (unit.offset != 0.0 ? " °C" : " K") +
                                                  " is not a temperature above absolute zero");
      out.push_back(kelvin);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

double parse_temperature(std::string_view text, std::string_view option) {
  const auto values = parse_temperatures(text, option);
  if (values.size() != 1)
    throw InputError(std::string(option), "expected one temperature (got " + std::to_string(values.size()) + ")");
  return values.front();
}
}  // namespace kelvara::frontend
