// Optical constants from tables and dispersion formulas: evaluation,
// interpolation in wavelength and temperature, ranges, and the plain text
// table reader. Wavelengths in µm, temperatures in K.
#include "kelvara/frontend/materials/optical_data.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/files.h"
#include "kelvara/frontend/text/table.h"
#include "materials/formulas.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::trim;

const char* extrapolation_name(Extrapolation policy) { return policy == Extrapolation::hold ? "hold" : "error"; }

std::optional<Extrapolation> extrapolation_from_name(std::string_view name) {
  name = trim(name);
  if (name == "error") return Extrapolation::error;
  if (name == "hold") return Extrapolation::hold;
  return std::nullopt;
}

namespace {

// Linear interpolation that returns the end values exactly at t = 0 and t = 1.
double lerp(double a, double b, double t) {
  if (t == 0.0) return a;
  if (t == 1.0) return b;
  return a + t * (b - a);
}

// k between two neighbours: in the logarithm when both are positive.
double lerp_k(double a, double log_a, double b, double log_b, double t) {
  if (t == 0.0) return a;
  if (t == 1.0) return b;
  if (a > 0.0 && b > 0.0) return std::exp(log_a + t * (log_b - log_a));
  return a + t * (b - a);
}

std::string span_text(Interval span, const char* unit) {
  if (span.low == span.high) return format_number(span.low) + " " + unit;
  return format_number(span.low) + "-" + format_number(span.high) + " " + unit;
}

}  // namespace

double Curve::at(double wavelength_um) const {
  if (formula != 0) return detail::dispersion_formula(formula, coefficients, wavelength_um);
  const std::size_t count = wavelength.size();
  if (count == 1) return value[0];
  // First node strictly above the wavelength; the segment is [upper-1, upper].
  auto upper = static_cast<std::size_t>(std::upper_bound(wavelength.begin(), wavelength.end(), wavelength_um) -
                                        wavelength.begin());
  if (upper == 0) return value[0];
  if (wavelength[upper - 1] == wavelength_um) return value[upper - 1];  // on a node: exact
  if (upper == count) return value[count - 1];
  const std::size_t lower = upper - 1;
  const double t = (wavelength_um - wavelength[lower]) / (wavelength[upper] - wavelength[lower]);
  if (log_interpolated) return lerp_k(value[lower], log_value[lower], value[upper], log_value[upper], t);
  return lerp(value[lower], value[upper], t);
}

Interval Spectrum::range() const {
  Interval span = n.range;
  if (k) span = Interval{std::max(span.low, k->range.low), std::min(span.high, k->range.high)};
  return span;
}

Nk Spectrum::at(double wavelength_um) const {
  if (!shared_nodes) return Nk{n.at(wavelength_um), k ? k->at(wavelength_um) : 0.0};
  // One search for both tables.
  const std::vector<double>& x = n.wavelength;
  const std::size_t count = x.size();
  const auto upper = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), wavelength_um) - x.begin());
  if (upper == 0) return Nk{n.value[0], k->value[0]};
  if (x[upper - 1] == wavelength_um || upper == count) return Nk{n.value[upper - 1], k->value[upper - 1]};
  const std::size_t lower = upper - 1;
  const double t = (wavelength_um - x[lower]) / (x[upper] - x[lower]);
  return Nk{lerp(n.value[lower], n.value[upper], t),
            lerp_k(k->value[lower], k->log_value[lower], k->value[upper], k->log_value[upper], t)};
}

void OpticalData::prepare() {
  for (Spectrum& member : members)
    member.shared_nodes = member.n.formula == 0 && !member.n.log_interpolated && member.k && member.k->formula == 0 &&
                          member.k->log_interpolated && member.k->wavelength == member.n.wavelength;
  range_ = model ? model_range : Interval{0.0, 0.0};
  if (members.empty()) return;
  Interval span = members.front().range();
  for (const Spectrum& member : members) {
    const Interval r = member.range();
    span = Interval{std::max(span.low, r.low), std::min(span.high, r.high)};
  }
  range_ = span;
}

Interval OpticalData::range() const { return range_; }

std::optional<Interval> OpticalData::temperature_range() const {
  if (!is_series()) return std::nullopt;
  return Interval{members.front().temperature_k, members.back().temperature_k};
}

std::vector<double> OpticalData::breakpoints() const {
  const Interval span = range();
  std::vector<double> points{span.low, span.high};
  const auto add_curve = [&](const Curve& curve) {
    for (double x : {curve.range.low, curve.range.high})
      if (x > span.low && x < span.high) points.push_back(x);
    for (double x : curve.wavelength)
      if (x > span.low && x < span.high) points.push_back(x);
  };
  for (const Spectrum& member : members) {
    add_curve(member.n);
    if (member.k) add_curve(*member.k);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

std::string OpticalData::range_problem(double wavelength_um, double temperature_k) const {
  const Interval span = range();
  if (!(wavelength_um >= span.low && wavelength_um <= span.high))
    return "material " + name + " covers " + span_text(span, "µm") + "; asked for " + format_number(wavelength_um) +
           " µm";
  if (const auto temperatures = temperature_range()) {
    if (!(temperature_k >= temperatures->low && temperature_k <= temperatures->high))
      return "material " + name + " covers " + span_text(*temperatures, "K") + " (a temperature series); asked for " +
             format_number(temperature_k) + " K";
  }
  return {};
}

Nk OpticalData::nk(double wavelength_um, double temperature_k) const {
  const Interval span = range();
  const double x = std::min(std::max(wavelength_um, span.low), span.high);
  if (model) return model(x, temperature_k);
  if (!is_series()) return members.front().at(x);
  const double t = std::min(std::max(temperature_k, members.front().temperature_k), members.back().temperature_k);
  auto upper = static_cast<std::size_t>(
      std::upper_bound(members.begin(), members.end(), t,
                       [](double value, const Spectrum& m) { return value < m.temperature_k; }) -
      members.begin());
  if (upper == 0) upper = 1;
  const Spectrum& below = members[upper - 1];
  if (below.temperature_k == t || upper == members.size()) return below.at(x);
  const Spectrum& above = members[upper];
  const double f = (t - below.temperature_k) / (above.temperature_k - below.temperature_k);
  const Nk a = below.at(x);
  const Nk b = above.at(x);
  const double log_a = a.k > 0.0 ? std::log(a.k) : 0.0;
  const double log_b = b.k > 0.0 ? std::log(b.k) : 0.0;
  return Nk{lerp(a.n, b.n, f), lerp_k(a.k, log_a, b.k, log_b, f)};
}

std::string OpticalData::range_text() const { return span_text(range(), "µm"); }

std::string OpticalData::temperature_text() const {
  if (const auto span = temperature_range())
    return span_text(*span, "K") + " (" + std::to_string(members.size()) + " tables)";
  if (members.empty()) return model ? "any (model)" : "";
  if (members.front().temperature_k > 0.0) return format_number(members.front().temperature_k) + " K";
  return {};
}

// ---- Tables -------------------------------------------------------------------

namespace detail {

// Checks and finishes a table curve: at least one node, finite values,
// wavelengths positive and strictly ascending. `where(i)` names row i.
void finish_table(Curve& curve, bool log_interpolated, const std::string& file,
                  const std::function<std::string(std::size_t)>& where, const char* quantity) {
  const std::size_t count = curve.wavelength.size();
  if (count == 0) throw InputError(file, where(0) + ": empty table (no rows of numbers)");
  for (std::size_t i = 0; i < count; ++i) {
    const double x = curve.wavelength[i];
    if (!(std::isfinite(x) && x > 0.0))
      throw InputError(file, where(i) + ": wavelength must be a positive finite number (got " + format_number(x) + ")");
    if (!std::isfinite(curve.value[i]))
      throw InputError(
          file, where(i) + ": " + quantity + " must be a finite number (got " + format_number(curve.value[i]) + ")");
    if (i > 0 && x == curve.wavelength[i - 1] && curve.value[i] != curve.value[i - 1])
      throw InputError(file, where(i) + ": wavelength " + format_number(x) + " µm repeated with another " + quantity +
                                 " (" + format_number(curve.value[i]) + " after " + format_number(curve.value[i - 1]) +
                                 "); a table gives one value per wavelength");
    if (i > 0 && x < curve.wavelength[i - 1])
      throw InputError(file, where(i) + ": wavelengths not ascending (" + format_number(x) + " µm after " +
                                 format_number(curve.wavelength[i - 1]) + " µm)");
  }
  // A row repeated exactly (seen in published tables) adds nothing: drop it.
  std::size_t kept = 1;
  for (std::size_t i = 1; i < count; ++i) {
    if (curve.wavelength[i] == curve.wavelength[kept - 1]) continue;
    curve.wavelength[kept] = curve.wavelength[i];
    curve.value[kept] = curve.value[i];
    ++kept;
  }
  curve.wavelength.resize(kept);
  curve.value.resize(kept);
  curve.formula = 0;
  curve.range = Interval{curve.wavelength.front(), curve.wavelength.back()};
  curve.log_interpolated = log_interpolated;
  if (log_interpolated) {
    curve.log_value.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) curve.log_value[i] = curve.value[i] > 0.0 ? std::log(curve.value[i]) : 0.0;
  }
}

}  // namespace detail

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The wavelength scale (to µm) a header names: its words (letters and digits,
// split at anything else, µ and μ read as u) are searched for a unit.
double header_scale(std::string_view header_text, const std::string& file, std::size_t line) {
  std::string header = lower(header_text);
  for (const std::string_view micro : {"µ", "μ"})
    for (std::size_t at = header.find(micro); at != std::string::npos; at = header.find(micro, at))
      header.replace(at, micro.size(), "u");
  static constexpr detail::Separators kNotAlphanumeric =
      detail::Separators::all_but("abcdefghijklmnopqrstuvwxyz0123456789");
  for (const std::string_view w : detail::split_words(header, kNotAlphanumeric)) {
    if (w == "nm" || w.rfind("nanomet", 0) == 0) return 1e-3;
    if (w == "um" || w.rfind("micron", 0) == 0 || w.rfind("micromet", 0) == 0) return 1.0;
    if (w == "ev" || w == "mev" || w == "cm" || w == "cm1" || w == "mm" || w == "angstrom" || w == "thz" || w == "hz" ||
        w == "wavenumber" || w == "energy" || w == "frequency")
      throw InputError(file, "line " + std::to_string(line) + ": wavelength unit \"" + std::string(w) +
                                 "\" not supported (give the wavelength in µm or nm)");
  }
  return 1.0;
}

// The material table's words for the problems of a line.
std::string table_wording(const TableProblem& p) {
  using Kind = TableProblem::Kind;
  static const char* const quantity[] = {"wavelength", "n", "k"};
  switch (p.kind) {
    case Kind::not_a_number:
      return "not a number: " + detail::quoted(p.field) +
             (p.index == 0 ? " (rows hold wavelength, n, k; one header line may come first)" : "");
    case Kind::not_finite:
      if (p.index == 0) return "wavelength must be a positive finite number (got " + format_number(p.value) + ")";
      return std::string(quantity[p.index]) + " must be a finite number (got " + format_number(p.value) + ")";
    case Kind::too_few_columns:
      return std::string("missing ") + (p.columns == 1 ? "n and k" : "k") + " (each row holds wavelength, n, k)";
    case Kind::too_many_columns:
      return std::to_string(p.columns) + " columns; each row holds wavelength, n, k";
    default:
      return default_table_wording(p);
  }
}

}  // namespace

OpticalData parse_text_table(std::string_view text, const std::string& file) {
  TableFormat format;
  format.min_columns = format.max_columns = 3;
  format.max_bytes = detail::kMaxMaterialFileBytes;
  format.too_large = "not a table of optical constants";
  format.wording = table_wording;
  const NumberTable table = parse_number_table(text, file, format);
  const double scale = table.header_line != 0 ? header_scale(table.header, file, table.header_line) : 1.0;
  Spectrum spectrum;
  spectrum.file = file;
  Curve& n = spectrum.n;
  Curve k;
  n.wavelength.resize(table.rows());
  n.value.resize(table.rows());
  k.value.resize(table.rows());
  for (std::size_t r = 0; r < table.rows(); ++r) {
    n.wavelength[r] = table.at(r, 0) * scale;
    n.value[r] = table.at(r, 1);
    k.value[r] = table.at(r, 2);
  }
  const auto where = [&](std::size_t i) {
    return table.lines.empty() ? std::string("whole file") : "line " + std::to_string(table.lines[i]);
  };
  k.wavelength = n.wavelength;
  detail::finish_table(n, false, file, where, "n");
  detail::finish_table(k, true, file, where, "k");
  spectrum.k = std::move(k);
  OpticalData data;
  data.name = file;
  data.members.push_back(std::move(spectrum));
  data.prepare();
  return data;
}

OpticalData make_table(std::vector<double> wavelength_um, std::vector<double> n, std::vector<double> k,
                       const std::string& name) {
  if (wavelength_um.size() != n.size() || wavelength_um.size() != k.size())
    throw InputError(name, "wavelength, n and k must have the same length (got " +
                               std::to_string(wavelength_um.size()) + ", " + std::to_string(n.size()) + ", " +
                               std::to_string(k.size()) + ")");
  Spectrum spectrum;
  spectrum.n.wavelength = wavelength_um;
  spectrum.n.value = std::move(n);
  Curve kc;
  kc.wavelength = std::move(wavelength_um);
  kc.value = std::move(k);
  const auto where = [](std::size_t i) { return "row " + std::to_string(i); };
  detail::finish_table(spectrum.n, false, name, where, "n");
  detail::finish_table(kc, true, name, where, "k");
  spectrum.k = std::move(kc);
  OpticalData data;
  data.name = name;
  data.members.push_back(std::move(spectrum));
  data.prepare();
  return data;
}

namespace detail {

std::string read_text_file(const std::string& path, const char* what) {
  return read_input_file(path, what, kMaxMaterialFileBytes, "not a table of optical constants");
}

}  // namespace detail

OpticalData make_series(const std::vector<SeriesMember>& members, const std::string& base_dir,
                        const std::string& name) {
  if (members.empty()) throw InputError(name, "a temperature series needs at least one member");
  OpticalData series;
  series.name = name;
  for (const SeriesMember& member : members) {
    std::filesystem::path path(member.file);
    if (path.is_relative() && !base_dir.empty()) path = std::filesystem::path(base_dir) / path;
    OpticalData data = load_optical_file(path.string());
    if (data.is_series()) throw InputError(name, "member " + member.file + " is itself a temperature series");
    Spectrum spectrum = std::move(data.members.front());
    spectrum.temperature_k = member.temperature_k;
    if (!(std::isfinite(member.temperature_k) && member.temperature_k > 0.0))
      throw InputError(name, "member " + member.file + ": temperature must be a positive number of kelvin (got " +
                                 format_number(member.temperature_k) + ")");
    if (series.reference.empty()) series.reference = data.reference;
    if (series.comments.empty()) series.comments = data.comments;
    series.members.push_back(std::move(spectrum));
  }
  std::stable_sort(series.members.begin(), series.members.end(),
                   [](const Spectrum& a, const Spectrum& b) { return a.temperature_k < b.temperature_k; });
  for (std::size_t i = 1; i < series.members.size(); ++i)
    if (series.members[i].temperature_k == series.members[i - 1].temperature_k)
      throw InputError(name, "two members at " + format_number(series.members[i].temperature_k) + " K (" +
                                 series.members[i - 1].file + ", " + series.members[i].file + ")");
  series.prepare();
  const Interval span = series.range();
  if (!(span.low <= span.high)) throw InputError(name, "the members' wavelength ranges do not overlap");
  return series;
}

}  // namespace kelvara::frontend
