// Pages of the refractiveindex.info database format (YAML), temperature-series
// description files, and the choice of reader by file name.
//
// A page holds REFERENCES, COMMENTS, DATA (a list of entries) and optionally
// CONDITIONS (temperature in K) and PROPERTIES. Entry types: "tabulated nk"
// (rows λ n k), "tabulated n" (rows λ n), "tabulated k" (rows λ k), all with
// λ in µm ascending, and "formula 1" ... "formula 9" with wavelength_range and
// coefficients. n and k may come from two entries, each defined over its own
// range. "tabulated n2" holds a nonlinear index (m²/W), not an optical
// constant, and is refused like any unknown type.
//
// A series description is YAML with "members", a list of {temperature: K,
// file: path} (paths relative to the description), and an optional "name".
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/files.h"
#include "materials/formulas.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kelvara::frontend {

using detail::format_number;
using detail::read_number;
using detail::trim;

namespace {

// `text` with every `from` replaced by `to`, in one pass.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
    out.append(text, start, found - start);
    out += to;
  }
  out.append(text, start);
  return out;
}

// Whether `tag` (from '<' to '>') is a line break: <br>, <br/>, <br />.
bool line_break(std::string_view tag) {
  if (tag.substr(0, 3) != "<br") return false;
  tag.remove_prefix(3);
  tag.remove_suffix(1);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
  return tag.empty() || tag == "/";
}

// Plain text of a citation or comment: HTML tags dropped (line breaks as a
// space), entities and whitespace tidied. One scan of the text, however long
// its tags; a '<' that no '>' follows is text.
std::string plain_text(const std::string& html) {
  std::string text;
  text.reserve(html.size());
  bool closed = true;  // a '>' may still follow
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t end = closed && html[i] == '<' ? html.find('>', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      if (html[i] == '<') closed = false;
      text += html[i++];
      continue;
    }
    if (line_break(std::string_view(html).substr(i, end + 1 - i))) text += ' ';
    i = end + 1;
  }
  text = replace_all(replace_all(text, "&amp;", "&"), "&nbsp;", " ");
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return std::string(trim(out));
}

// The number of a "formula N" type (N one or more digits after "formula"
// and white space), or nullopt.
std::optional<int> formula_number(std::string_view type) {
  constexpr std::string_view word = "formula";
  if (type.substr(0, word.size()) != word) return std::nullopt;
  type.remove_prefix(word.size());
  std::size_t spaces = 0;
  while (spaces < type.size() && std::isspace(static_cast<unsigned char>(type[spaces]))) ++spaces;
  if (spaces == 0 || spaces == type.size()) return std::nullopt;
  type.remove_prefix(spaces);
  if (type.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Leading zeros kept as written; more than three digits name no formula.
  const std::string_view digits = type.substr(0, 3);
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return number;
}

// Messages stay on one line: control characters quoted from a file (a YAML
// string may hold line breaks) are written as \xNN.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void yaml_error(const std::string& file, const YAML::Exception& e) {
  throw InputError(file, "line " + std::to_string(e.mark.line + 1) + ": malformed YAML: " + one_line(e.msg));
}

// Table rows ("data: |" block scalars, up to thousands of lines) are cut out
// of a page before the YAML reader sees it, which would copy them character
// by character, and read directly. Their lines are left empty, so every line
// number stays. Only the plain form is cut: a "data: |" line (optionally as
// "- data: |") followed by lines indented deeper than the key, the first
// non-empty one setting the indentation; anything else (tabs in the
// indentation, a line between the key's and the block's indentation,
// another block indicator) is left to the YAML reader.
struct CutPage {
  std::string text;                           // the page with the table rows blanked
  std::map<std::size_t, std::string> blocks;  // 0-based line of the "data: |" key -> its block
};

CutPage cut_table_blocks(std::string_view page) {
  CutPage cut;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= page.size();) {
    std::size_t end = page.find('\n', start);
    if (end == std::string_view::npos) end = page.size();
    lines.push_back(page.substr(start, end - start));
    start = end + 1;
  }
  const auto indentation = [](std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    return i;
  };
  const auto blank = [](std::string_view line) { return line.find_first_not_of(" \r") == std::string_view::npos; };
  std::vector<bool> blanked(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    std::size_t key = indentation(line);
    std::string_view rest = line.substr(key);
    if (rest.size() > 2 && rest[0] == '-' && rest[1] == ' ') {
      const std::size_t dash = rest.find_first_not_of(' ', 1);
      key += dash;
      rest = rest.substr(dash);
    }
    if (rest.substr(0, 5) != "data:" || rest.find_first_not_of(' ', 5) == std::string_view::npos ||
        rest.substr(rest.find_first_not_of(' ', 5)) != "|")
      continue;
    std::size_t block = 0;  // indentation of the block, set by its first non-empty line
    std::size_t last = i;   // last line of the block
    bool plain = true;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (blank(lines[j])) continue;
      const std::size_t indent = indentation(lines[j]);
      if (indent < lines[j].size() && lines[j][indent] == '\t') {
        plain = false;
        break;
      }
      if (indent <= key) break;
      if (block == 0) block = indent;
      if (indent < block) {
        plain = false;
        break;
      }
      last = j;
    }
    if (!plain || block == 0) continue;
    std::string text;
    for (std::size_t j = i + 1; j <= last; ++j) {
      text += lines[j];
      text += '\n';
      blanked[j] = true;
    }
    cut.blocks.emplace(i, std::move(text));
    i = last;
  }
  cut.text.reserve(page.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!blanked[i]) cut.text += lines[i];
    if (i + 1 < lines.size()) cut.text += '\n';
  }
  return cut;
}

// What separates the numbers of a row of a "data" block: white space and commas.
constexpr detail::Separators kRowSeparators{" \t\n\v\f\r,"};

struct Reader {
  const std::string& file;
  const std::map<std::size_t, std::string>* blocks = nullptr;  // rows cut out of the page
  std::size_t* blocks_used = nullptr;                          // how many of them a "data" key took

  [[noreturn]] void fail(const std::string& where, const std::string& problem) const {
    throw InputError(file, one_line(where.empty() ? problem : where + ": " + problem));
  }

  static std::string line_of(const YAML::Node& node) { return "line " + std::to_string(node.Mark().line + 1); }

  // A key given twice in one map is refused: the YAML reader would keep the
  // first and drop the second without a word.
  void unique_keys(const YAML::Node& map, const std::string& where) const {
    if (!map.IsMap()) return;
    std::map<std::string, std::size_t> seen;  // key -> its first line
    for (const auto& item : map) {
      if (!item.first.IsScalar()) continue;
      const auto [first, fresh] = seen.emplace(item.first.Scalar(), item.first.Mark().line + 1);
      if (!fresh)
        fail(where.empty() ? line_of(item.first) : where + ", " + line_of(item.first),
             "key \"" + detail::shortened(item.first.Scalar()) + "\" given twice (first on line " +
                 std::to_string(first->second) + ")");
    }
  }

  std::string scalar(const YAML::Node& node, const std::string& where, const std::string& key) const {
    if (!node.IsScalar()) fail(where, "\"" + key + "\" must be text or numbers");
    return node.Scalar();
  }

  // Numbers of a scalar ("0.21 6.7") or of a sequence ([0.21, 6.7]).
  std::vector<double> numbers(const YAML::Node& node, const std::string& where, const std::string& key) const {
    std::vector<std::string> words;
    if (node.IsSequence()) {
      for (const auto& item : node) words.push_back(scalar(item, where, key));
    } else {
      const std::string text = scalar(node, where, key);
      for (const std::string_view word : detail::split_words(text)) words.emplace_back(word);
    }
    std::vector<double> values;
    for (const auto& word : words) {
      const auto number = read_number(word);
      if (!number) fail(where, "\"" + key + "\": not a number: \"" + word + "\"");
      if (!std::isfinite(*number)) fail(where, "\"" + key + "\": must be finite numbers (got " + word + ")");
      values.push_back(*number);
    }
    return values;
  }

  // Rows of a "data" block: `columns` numbers per row. Returns the columns.
  std::vector<std::vector<double>> rows(const YAML::Node& node, std::size_t columns, const std::string& where,
                                        const char* layout, std::vector<std::string>& row_places) const {
    std::string text = scalar(node, where, "data");
    if (blocks != nullptr)
      if (const auto cut = blocks->find(node.Mark().line); cut != blocks->end() && text.empty()) {
        text = cut->second;
        ++*blocks_used;
      }
    // A block scalar ("data: |") starts on the line after its key.
    const std::size_t first_line = node.Mark().line + 1 + (node.Tag() == "!" ? 1 : 0);
    std::vector<std::vector<double>> out(columns);
    std::size_t start = 0;
    std::size_t row = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line = trim(std::string_view(text).substr(start, end - start));
      const std::string place = where + ", line " + std::to_string(first_line + row);
      start = end + 1;
      ++row;
      if (line.empty()) continue;
      const std::vector<std::string_view> words = detail::split_words(line, kRowSeparators);
      if (words.size() < columns)
        fail(place, "row has " + std::to_string(words.size()) + " numbers, a \"" + layout + "\" row holds " +
                        std::to_string(columns) + (columns == 3 ? " (missing k?)" : ""));
      if (words.size() > columns)
        fail(place, "row has " + std::to_string(words.size()) + " numbers, a \"" + layout + "\" row holds " +
                        std::to_string(columns));
      for (std::size_t c = 0; c < columns; ++c) {
        const auto number = read_number(words[c]);
        if (!number) fail(place, "not a number: \"" + std::string(words[c]) + "\"");
        out[c].push_back(*number);
      }
      row_places.push_back(place);
    }
    return out;
  }

  Curve table(std::vector<double> wavelength, std::vector<double> value, bool is_k,
              const std::vector<std::string>& places, const std::string& where) const {
    Curve curve;
    curve.wavelength = std::move(wavelength);
    curve.value = std::move(value);
    detail::finish_table(
        curve, is_k, file,
        [&](std::size_t i) { return places.empty() ? where : places[std::min(i, places.size() - 1)]; },
        is_k ? "k" : "n");
    return curve;
  }
};

}  // namespace

namespace {

// The page's YAML: a map whose DATA is a non-empty list of entries.
YAML::Node load_page(const std::string& text, const Reader& reader) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    yaml_error(reader.file, e);
  }
  if (!root.IsMap()) reader.fail({}, "not a material page: expected keys such as REFERENCES and DATA");
  reader.unique_keys(root, {});
  const YAML::Node data = root["DATA"];
  if (!data) reader.fail({}, "no DATA: a material page lists its data entries under DATA");
  if (!data.IsSequence() || data.size() == 0)
    reader.fail(Reader::line_of(data), "DATA must be a list of entries, each with a \"type\"");
  return root;
}

// n and k as the entries give them, each by one entry at most (named by
// `n_entry`, `k_entry`).
struct PageCurves {
  std::optional<Curve> n;
  std::optional<Curve> k;
  std::string n_entry;
  std::string k_entry;

  void give(const Reader& reader, bool is_k, Curve curve, const std::string& where) {
    std::optional<Curve>& slot = is_k ? k : n;
    std::string& owner = is_k ? k_entry : n_entry;
    if (slot) reader.fail(where, std::string(is_k ? "k" : "n") + " is already given by " + owner);
    slot = std::move(curve);
    owner = where;
  }
};

// A "tabulated nk", "tabulated n" or "tabulated k" entry.
void read_tabulated(const Reader& reader, const YAML::Node& entry, const std::string& type, const std::string& where,
                    PageCurves& curves) {
  const YAML::Node rows = entry["data"];
  if (!rows) reader.fail(where, "missing \"data\" (the table rows)");
  std::vector<std::string> places;
  const std::size_t columns = type == "tabulated nk" ? 3 : 2;
  auto cols = reader.rows(rows, columns, where, type.c_str(), places);
  if (places.empty()) reader.fail(where, "empty table (no rows of numbers)");
  if (type == "tabulated nk") {
    curves.give(reader, false, reader.table(cols[0], cols[1], false, places, where), where);
    curves.give(reader, true, reader.table(cols[0], cols[2], true, places, where), where);
  } else if (type == "tabulated n") {
    curves.give(reader, false, reader.table(cols[0], cols[1], false, places, where), where);
  } else {
    curves.give(reader, true, reader.table(cols[0], cols[1], true, places, where), where);
  }
}

// A "formula N" entry: n over its wavelength range.
Curve read_formula(const Reader& reader, const YAML::Node& entry, const std::string& type, int number,
                   const std::string& where) {
  const std::size_t limit = detail::formula_coefficient_limit(number);
  if (limit == 0) reader.fail(where, "unknown type \"" + type + "\" (formulas 1 to 9 exist)");
  Curve curve;
  curve.formula = number;
  const YAML::Node range = entry["wavelength_range"];
  if (!range) reader.fail(where, "missing \"wavelength_range\" (min max in µm)");
  const auto span = reader.numbers(range, where, "wavelength_range");
  if (span.size() != 2) reader.fail(where, "\"wavelength_range\" must hold two numbers, min and max in µm");
  if (!(span[0] > 0.0 && span[0] < span[1]))
    reader.fail(where, "\"wavelength_range\" must be 0 < min < max (got " + format_number(span[0]) + " " +
                           format_number(span[1]) + ")");
  curve.range = Interval{span[0], span[1]};
  const YAML::Node coefficients = entry["coefficients"];
  if (!coefficients) reader.fail(where, "missing \"coefficients\"");
  curve.coefficients = reader.numbers(coefficients, where, "coefficients");
  if (curve.coefficients.empty()) reader.fail(where, "\"coefficients\" is empty");
  if (curve.coefficients.size() > limit)
    reader.fail(where, type + " takes at most " + std::to_string(limit) + " coefficients, got " +
                           std::to_string(curve.coefficients.size()));
  return curve;
}

// Entry `index` (from 0) of DATA, by its type.
void read_entry(const Reader& reader, const YAML::Node& entry, std::size_t index, PageCurves& curves) {
  const std::string where = "DATA entry " + std::to_string(index + 1) + " (" + Reader::line_of(entry) + ")";
  if (!entry.IsMap()) reader.fail(where, "an entry is a map with a \"type\"");
  reader.unique_keys(entry, where);
  const YAML::Node type_node = entry["type"];
  if (!type_node) reader.fail(where, "missing \"type\"");
  const std::string type(trim(reader.scalar(type_node, where, "type")));
  if (type == "tabulated nk" || type == "tabulated n" || type == "tabulated k") {
    read_tabulated(reader, entry, type, where, curves);
  } else if (const auto formula = formula_number(type)) {
    curves.give(reader, false, read_formula(reader, entry, type, *formula, where), where);
  } else if (type == "tabulated n2") {
    reader.fail(where,
                "type \"tabulated n2\" is a nonlinear refractive index (m²/W), not an optical constant "
                "of linear optics; it cannot describe a layer");
  } else {
    reader.fail(
        where, "unknown type \"" + type + "\" (known: tabulated nk, tabulated n, tabulated k, formula 1 to formula 9)");
  }
}

// The spectrum of the entries: n needed, and where both are given their
// wavelengths must overlap.
Spectrum page_spectrum(const Reader& reader, PageCurves curves) {
  if (!curves.n) reader.fail("DATA", "no entry gives n (only \"tabulated k\"); the page needs an n table or formula");
  Spectrum spectrum;
  spectrum.file = reader.file;
  spectrum.n = std::move(*curves.n);
  spectrum.k = std::move(curves.k);
  const Interval span = spectrum.range();
  if (!(span.low <= span.high))
    reader.fail("DATA", "the n entry (" + format_number(spectrum.n.range.low) + "-" +
                            format_number(spectrum.n.range.high) + " µm) and the k entry (" +
                            format_number(spectrum.k->range.low) + "-" + format_number(spectrum.k->range.high) +
                            " µm) do not overlap");
  return spectrum;
}

// CONDITIONS: temperature (K), 0 when the page gives none.
double page_temperature(const Reader& reader, const YAML::Node& root) {
  const YAML::Node conditions = root["CONDITIONS"];
  if (!conditions || !conditions.IsMap()) return 0.0;
  reader.unique_keys(conditions, "CONDITIONS");
  const YAML::Node temperature = conditions["temperature"];
  if (!temperature) return 0.0;
  const auto values = reader.numbers(temperature, "CONDITIONS", "temperature");
  if (values.size() != 1 || !(values[0] > 0.0))
    reader.fail("CONDITIONS (" + Reader::line_of(temperature) + ")",
                "\"temperature\" must be one positive number of kelvin");
  return values[0];
}

// A page read with its table rows given apart (`blocks`, cut out of `text`),
// or whole (`blocks` null).
OpticalData read_page(const std::string& text, const std::string& file,
                      const std::map<std::size_t, std::string>* blocks, std::size_t* blocks_used) {
  const Reader reader{file, blocks, blocks_used};
  const YAML::Node root = load_page(text, reader);
  const YAML::Node data = root["DATA"];
  PageCurves curves;
  for (std::size_t e = 0; e < data.size(); ++e) read_entry(reader, data[e], e, curves);
  Spectrum spectrum = page_spectrum(reader, std::move(curves));
  spectrum.temperature_k = page_temperature(reader, root);

  OpticalData result;
  result.name = file;
  if (const YAML::Node references = root["REFERENCES"]; references && references.IsScalar())
    result.reference = plain_text(references.Scalar());
  if (const YAML::Node comments = root["COMMENTS"]; comments && comments.IsScalar())
    result.comments = plain_text(comments.Scalar());
  result.members.push_back(std::move(spectrum));
  result.prepare();
  return result;
}

}  // namespace

OpticalData parse_database_yaml(std::string_view page, const std::string& file) {
  page = without_bom(page);
  // With the table rows cut out when every cut block turns out to be the
  // rows of a "data" key; otherwise (text that only looked like one, inside
  // another block) and for every page with a problem, the page as written
  // decides.
  const CutPage cut = cut_table_blocks(page);
  if (!cut.blocks.empty()) {
    try {
      std::size_t used = 0;
      OpticalData data = read_page(cut.text, file, &cut.blocks, &used);
      if (used == cut.blocks.size()) return data;
    } catch (const InputError&) {
    }
  }
  return read_page(std::string(page), file, nullptr, nullptr);
}

namespace {

OpticalData parse_series_yaml(const YAML::Node& root, const std::string& file) {
  const Reader reader{file};
  reader.unique_keys(root, {});
  const YAML::Node members = root["members"];
  if (!members.IsSequence() || members.size() == 0)
    reader.fail(Reader::line_of(members), "\"members\" must be a list of {temperature: K, file: path}");
  std::vector<SeriesMember> list;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const YAML::Node member = members[i];
    const std::string where = "member " + std::to_string(i + 1) + " (" + Reader::line_of(member) + ")";
    if (!member.IsMap() || !member["file"] || !member["temperature"])
      reader.fail(where, "each member needs \"temperature\" (K) and \"file\"");
    reader.unique_keys(member, where);
    const auto temperature = reader.numbers(member["temperature"], where, "temperature");
    if (temperature.size() != 1) reader.fail(where, "\"temperature\" must be one number of kelvin");
    list.push_back(SeriesMember{temperature[0], reader.scalar(member["file"], where, "file")});
  }
  std::string name = file;
  if (const YAML::Node given = root["name"]; given && given.IsScalar()) name = given.Scalar();
  const std::string base = std::filesystem::path(file).parent_path().string();
  try {
    return make_series(list, base, name);
  } catch (const InputError& e) {
    // Name the description too when a member file is at fault.
    if (e.source() == name) throw InputError(file, e.problem());
    throw InputError(file, "member " + std::string(e.what()));
  }
}

}  // namespace

OpticalData load_optical_file(const std::string& path) {
  const std::string whole = detail::read_text_file(path, "material file");
  const std::string_view text = without_bom(whole);
  const std::string extension = std::filesystem::path(path).extension().string();
  std::string lower_extension = extension;
  for (char& c : lower_extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower_extension != ".yml" && lower_extension != ".yaml") return parse_text_table(text, path);
  // A series description or a page: its keys, read without the table rows
  // (the page as written when that fails).
  YAML::Node root;
  try {
    root = YAML::Load(cut_table_blocks(text).text);
  } catch (const YAML::Exception&) {
    try {
      root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
      yaml_error(path, e);
    }
  }
  if (root.IsMap() && root["members"] && !root["DATA"]) {
    // A member is read with this function too: a description naming itself,
    // or descriptions naming each other, would never end.
    static thread_local int depth = 0;
    if (depth > 0) throw InputError(path, "a member of a temperature series cannot be a series description itself");
    ++depth;
    struct Leave {
      ~Leave() { --depth; }
    } leave;
    return parse_series_yaml(root, path);
  }
  return parse_database_yaml(text, path);
}

}  // namespace kelvara::frontend
