// Number reading and writing shared by the front end's parsers and writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::frontend::detail {

// The whole text as a decimal floating-point number ("1e19", "-0.5", "725");
// nullopt when anything else is there. Non-finite spellings ("inf", "nan") are
// read as such; callers check finiteness where it matters.
std::optional<double> read_number(std::string_view text);

// Shortest text that reads back as the same double ("0.1", "1e+19", "725").
std::string format_number(double value);

std::string_view trim(std::string_view text);

}  // namespace kelvara::frontend::detail
