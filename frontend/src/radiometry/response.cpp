// Detector and filter responses: checked tables of relative response against
// wavelength, and the reader of their text form (see emittance.h).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/table.h"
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

// A response table as a table file of two columns, with the response's
// words for its problems.
TableFormat response_format() {
  TableFormat format;
  format.min_columns = format.max_columns = 2;
  format.max_bytes = kMaxResponseFileBytes;
  format.what = "response file";
  format.too_large = "not a response table (a few hundred rows take a few kilobytes)";
  format.wording = [](const TableProblem& p) -> std::string {
    using Kind = TableProblem::Kind;
    switch (p.kind) {
      case Kind::not_a_number:
      case Kind::too_small:
      case Kind::too_few_columns:
        if (p.index < 2)
          return "expected two numbers (wavelength in µm, relative response), got " + detail::quoted(p.text);
        return "more than two columns";
      case Kind::too_many_columns:
        return "more than two columns";
      case Kind::not_finite:
        return p.index == 0 ? "wavelength must be a positive number of µm (got " + format_number(p.value) + ")"
                            : "response must be a finite number >= 0 (got " + format_number(p.value) + ")";
      default:
        return default_table_wording(p);
    }
  };
  return format;
}

Response response_of(const NumberTable& table, const std::string& source) {
  const std::vector<double> wavelength = table.column(0), value = table.column(1);
  // The checks of make_response, naming the line of the row.
  for (std::size_t i = 0; i < table.rows(); ++i) {
    if (wavelength[i] > 0.0 && (i == 0 || wavelength[i] > wavelength[i - 1]) && value[i] >= 0.0) continue;
    const std::string where = "line " + std::to_string(table.lines[i]) + ": ";
    if (!(wavelength[i] > 0.0))
      throw InputError(source,
                       where + "wavelength must be a positive number of µm (got " + format_number(wavelength[i]) + ")");
    if (i > 0 && !(wavelength[i] > wavelength[i - 1]))
      throw InputError(source, where + "wavelengths must ascend strictly (" + format_number(wavelength[i]) + " after " +
                                   format_number(wavelength[i - 1]) + ")");
    if (!(value[i] >= 0.0))
      throw InputError(source, where + "response must be a finite number >= 0 (got " + format_number(value[i]) + ")");
  }
  return make_response(wavelength, value, source);
}

}  // namespace

Response parse_response(std::string_view text, const std::string& source) {
  return response_of(parse_number_table(text, source, response_format()), source);
}

Response read_response_file(const std::string& path) {
  return response_of(read_number_table(path, response_format()), path);
}
}  // namespace kelvara::frontend
