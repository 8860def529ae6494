// Number reading and writing shared by the front end's parsers and writers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::frontend::detail {

// The whole text as a decimal floating-point number ("1e19", "-0.5", "725");
// nullopt when anything else is there. Non-finite spellings ("inf", "nan") are
// read as such; callers check finiteness where it matters. A non-zero number
// too small for a double ("1e-400") is nullopt too, with *underflow set.
std::optional<double> read_number(std::string_view text, bool* underflow = nullptr);

// Whether the digits before any exponent of a number's text hold a non-zero
// digit: a number that must not come out as 0.
bool nonzero_mantissa(std::string_view text);

// Shortest text that reads back as the same double ("0.1", "1e+19", "725").
std::string format_number(double value);

// A temperature for a message: six significant digits ("1028.21", "298.15",
// "1000"), since a solved or converted temperature's last digits say nothing.
std::string format_temperature(double kelvin);

std::string_view trim(std::string_view text);

// Whether a table's cell begins as a number is written (a digit, a sign or a
// point): a row that does, but does not read as numbers, is a faulty row, not
// a header of names.
bool starts_like_number(std::string_view cell);

// `text` cut to at most `limit` bytes (at a UTF-8 character boundary), with
// "..." appended when cut: for quoting user input in one-line messages.
std::string shortened(std::string_view text, std::size_t limit = 60);

// `text` shortened, its control characters written as \xNN: user input quoted
// in a message that must stay one line of text; `quoted` puts it between
// double quotes.
std::string printable(std::string_view text);
std::string quoted(std::string_view text);

// The smallest and the largest of a non-empty list without NaN (the order of
// the comparisons does not matter then). Four running pairs, so that a list of
// millions is not one chain of comparisons each waiting on the last.
std::pair<double, double> min_max(const std::vector<double>& values);

}  // namespace kelvara::frontend::detail
