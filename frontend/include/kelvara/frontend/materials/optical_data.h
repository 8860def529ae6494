// Optical constants from data: measured tables and dispersion formulas read
// from files (the YAML page format of the public refractiveindex.info
// database, plain text tables), tables given directly, and temperature series
// of such data. Every source resolves to n + ik at a vacuum wavelength (µm)
// and a temperature (K).
//
// Interpolation in wavelength: n linearly in wavelength; k linearly in log k
// between two positive neighbours (k spans orders of magnitude across an
// absorption edge, where a straight line in k overshoots the weak side by
// orders of magnitude), linearly in k when either neighbour is zero. A
// wavelength on a node gives that node's values exactly. Across a temperature
// series the two members enclosing the temperature are evaluated at the
// wavelength and combined by the same rules in temperature; a member's own
// temperature gives that member exactly.
//
// Ranges: a source covers the wavelengths where all its entries are defined
// (a file giving n and k in two entries covers the overlap); a series covers
// the overlap of its members and the span of their temperatures. A single
// table or formula carries no temperature range: it is used at every
// temperature (its recorded temperature is reported, not enforced).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend {

// Out-of-range policy: an error naming the material, its range and the point,
// or the end value held (with one warning per material and run).
enum class Extrapolation { error, hold };
const char* extrapolation_name(Extrapolation policy);  // "error", "hold"
std::optional<Extrapolation> extrapolation_from_name(std::string_view name);

struct Nk {
  double n;
  double k;
};

struct Interval {
  double low;
  double high;
};

// One quantity (n or k) over wavelength: a table, or a dispersion formula of
// the database format (types 1 to 9, giving n).
struct Curve {
  int formula = 0;                   // 0: table; 1..9: formula type
  std::vector<double> wavelength;    // table nodes, µm, strictly ascending
  std::vector<double> value;         // table values at the nodes
  std::vector<double> log_value;     // log(value) where value > 0 (k tables)
  std::vector<double> coefficients;  // formula coefficients C1, C2, ...
  Interval range{0.0, 0.0};          // µm, where the curve is defined

  // The value at a wavelength inside the range. Tables interpolate linearly,
  // or linearly in the logarithm when log_interpolated and both neighbours
  // are positive.
  double at(double wavelength_um) const;
  bool log_interpolated = false;
};

// Optical constants at one temperature: n from one curve, k from another
// (k = 0 when no entry gives it).
struct Spectrum {
  Curve n;
  std::optional<Curve> k;
  double temperature_k = 0.0;  // 0 when unknown
  std::string file;            // the file it came from ("" for tables given directly)

  Interval range() const;
  Nk at(double wavelength_um) const;  // inside range()
  // True when n and k are tables on the same wavelengths ("tabulated nk"):
  // one search finds the segment of both. Set by prepare().
  bool shared_nodes = false;
};

// A material described by data: one spectrum, or a temperature series of
// several (ascending temperatures).
class OpticalData {
 public:
  std::string name;       // how it is addressed: "W/Ordal", a path, "table"
  std::string reference;  // the source's citation, plain text ("" if none)
  std::string comments;   // free text of the file, plain text
  std::vector<Spectrum> members;
  // A model evaluated at each point instead of tables (members empty): n + ik
  // at (wavelength µm, temperature K), defined over model_range (µm).
  std::function<Nk(double, double)> model;
  Interval model_range{0.0, 0.0};

  bool is_series() const { return members.size() > 1; }
  Interval range() const;                             // wavelengths covered, µm
  std::optional<Interval> temperature_range() const;  // series only, K
  // Wavelengths (µm) where the constants switch table segment, formula or
  // entry: every table node and every range end inside range(), ascending,
  // without repeats. A quadrature over wavelength splits its intervals there.
  std::vector<double> breakpoints() const;

  // Empty when (wavelength, temperature) lies inside the ranges; otherwise
  // the message "material W/Ordal covers 0.667-200 µm; asked for 0.5 µm".
  std::string range_problem(double wavelength_um, double temperature_k) const;
  // n + ik at a point; a point outside the ranges takes the nearest end
  // (the hold policy: check range_problem first for the error policy).
  Nk nk(double wavelength_um, double temperature_k) const;
  // Range text for listings: "0.667-200 µm", and "10-500 K" for a series.
  std::string range_text() const;
  std::string temperature_text() const;  // "10-500 K (11 tables)", "293 K", ""

  // Fixes the derived data the evaluation uses (the range, shared nodes).
  // Every reader calls it; call it again after changing members.
  void prepare();

 private:
  Interval range_{0.0, 0.0};
};

using OpticalDataPtr = std::shared_ptr<const OpticalData>;

// ---- Readers ---------------------------------------------------------------
// Every reader throws InputError with one line naming the file, the line or
// entry, and the problem.

// A page of the database format (YAML text). `file` names it in messages.
OpticalData parse_database_yaml(std::string_view text, const std::string& file);
// A plain text table (a table file, kelvara/frontend/text/table.h): rows of
// wavelength, n, k; one optional header line may name the wavelength unit:
// nm (or "nanometre") scales by 1e-3, µm/um/micron or no unit keeps
// micrometres; any other unit is refused.
OpticalData parse_text_table(std::string_view text, const std::string& file);
// A table given directly (µm, n, k). Same checks as the file readers.
OpticalData make_table(std::vector<double> wavelength_um, std::vector<double> n, std::vector<double> k,
                       const std::string& name = "table");
// A file by its extension: .yml/.yaml (a database page, or a series
// description when it holds "members"), anything else a text table.
OpticalData load_optical_file(const std::string& path);
// A temperature series from (temperature K, file) pairs; files resolved
// relative to `base_dir`.
struct SeriesMember {
  double temperature_k;
  std::string file;
};
OpticalData make_series(const std::vector<SeriesMember>& members, const std::string& base_dir, const std::string& name);

}  // namespace kelvara::frontend
