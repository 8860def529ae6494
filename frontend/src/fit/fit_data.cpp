#include "kelvara/frontend/fit/fit_data.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/table.h"
#include "text/numbers.h"

namespace kelvara::frontend {

using detail::format_number;

namespace {

// The format of measured data, with the fitters' words for its problems:
// a row whose fields are not all finite numbers is named with its text.
TableFormat data_format(std::size_t min_width, std::size_t max_width, const std::string& expected) {
  TableFormat format;
  format.min_columns = min_width;
  format.max_columns = max_width;
  format.max_bytes = kMaxDataFileBytes;
  // Spectrometers export several lines of names and settings before the
  // data; every line before the first row that does not begin as a number
  // is one of them.
  format.header_lines = std::numeric_limits<std::size_t>::max();
  format.what = "data file";
  format.too_large = "not a table of measured values";
  format.wording = [expected](const TableProblem& p) -> std::string {
    using Kind = TableProblem::Kind;
    switch (p.kind) {
      case Kind::too_few_columns:
      case Kind::too_many_columns:
      case Kind::other_width:
        return "expected " + expected + " on every row";
      case Kind::not_a_number:
      case Kind::too_small:
      case Kind::not_finite:
        return "not a row of finite numbers: " + detail::printable(p.text) +
               (p.late_header ? " (lines of names may only come before the first row)" : "");
      default:
        return "not a row of finite numbers: " + detail::printable(p.text) + " (" + default_table_wording(p) + ")";
    }
  };
  return format;
}

std::vector<std::vector<double>> rows_of(const NumberTable& table, const std::string& path,
                                         const std::string& expected) {
  if (table.rows() == 0) throw InputError(path, "no data rows (expected " + expected + ")");
  std::vector<std::vector<double>> rows(table.rows());
  for (std::size_t r = 0; r < rows.size(); ++r)
    rows[r].assign(table.values.begin() + static_cast<std::ptrdiff_t>(r * table.columns),
                   table.values.begin() + static_cast<std::ptrdiff_t>((r + 1) * table.columns));
  return rows;
}

}  // namespace

std::vector<std::vector<double>> read_number_rows(const std::string& path, std::size_t min_width, std::size_t max_width,
                                                  const std::string& expected) {
  return rows_of(read_number_table(path, data_format(min_width, max_width, expected)), path, expected);
}

std::vector<std::vector<double>> parse_number_rows(std::string_view text, const std::string& path,
                                                   std::size_t min_width, std::size_t max_width,
                                                   const std::string& expected) {
  return rows_of(parse_number_table(text, path, data_format(min_width, max_width, expected)), path, expected);
}

void check_fit_data(const std::vector<double>& wavelength, const std::vector<double>& measured,
                    const std::vector<double>& scale, const std::string& source) {
  const std::size_t n = measured.size();
  // (|measured| + 1) * scale bounds a row's residual for any model in [0, 1];
  // n of them squared must stay finite.
  const double largest = std::sqrt(std::numeric_limits<double>::max() / static_cast<double>(n > 0 ? n : 1));
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string row = "row " + std::to_string(i + 1) + ": ";
    if (!(std::isfinite(wavelength[i]) && wavelength[i] > 0.0))
      throw InputError(source, row + "the wavelength must be positive (got " + format_number(wavelength[i]) + " µm)");
    if (!std::isfinite(measured[i]))
      throw InputError(source,
                       row + "the measured value must be a finite number (got " + format_number(measured[i]) + ")");
    if (!(std::isfinite(scale[i]) && scale[i] >= 0.0))
      throw InputError(source, row + "the residual scale (1/sigma or sqrt(weight)) must be finite (got " +
                                   format_number(scale[i]) + ")");
    if (!((std::fabs(measured[i]) + 1.0) * scale[i] <= largest))
      throw InputError(source, row + "the measured value " + format_number(measured[i]) + " scaled by " +
                                   format_number(scale[i]) +
                                   " (1/sigma or sqrt(weight)) gives a residual whose square overflows: no chi2 "
                                   "can be formed; check the value and its uncertainty or weight");
    any = any || scale[i] > 0.0;
  }
  if (!any) throw InputError(source, "every weight is 0: no data point counts, nothing to fit");
}

std::string model_nan_problem(const std::vector<double>& wavelength, const std::vector<double>& model,
                              const std::vector<std::string>& names, const std::vector<double>& values,
                              const std::vector<std::string>& warnings) {
  std::size_t count = 0, first = 0, last = 0;
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (std::size_t i = 0; i < model.size() && i < wavelength.size(); ++i) {
    if (std::isfinite(model[i])) continue;
    if (count++ == 0) first = i;
    last = i;
    low = std::fmin(low, wavelength[i]);
    high = std::fmax(high, wavelength[i]);
  }
  std::string text =
      "the model is NaN at " + std::to_string(count) + " of " + std::to_string(model.size()) + " data points (";
  text += count == 1 ? "row " + std::to_string(first + 1) + ", " + format_number(low) + " µm"
                     : "rows " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + ", " +
                           format_number(low) + "-" + format_number(high) + " µm";
  text += ") with ";
  for (std::size_t q = 0; q < names.size() && q < values.size(); ++q)
    text += (q ? ", " : "") + names[q] + " = " + format_number(values[q]);
  text += ": the stack cannot be computed there, so no fit is possible; ";
  if (warnings.empty()) {
    text += "no material model warns about these points";
  } else {
    text += "why: ";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      std::string_view warning = warnings[i];
      constexpr std::string_view anyway = "; computed anyway";
      if (warning.size() >= anyway.size() && warning.substr(warning.size() - anyway.size()) == anyway)
        warning.remove_suffix(anyway.size());
      text += (i ? "; " : "");
      text += warning;
    }
  }
  return text;
}

std::string edge_start_problem(const std::string& name, double value, const std::string& problem) {
  std::string why = problem;
  if (const auto got = why.rfind(" (got "); got != std::string::npos && why.back() == ')') why.erase(got);
  return "starts at " + format_number(value) + ", at the edge of the values " + name + " can take (it " + why +
         "), and a free parameter is varied on both sides of its start: start inside, or give bounds";
}

}  // namespace kelvara::frontend
