// The reader of tables of numbers (see table.h): one pass over the lines, each
// row's fields read as they are split, never more than the format's width kept.
#include "kelvara/frontend/text/table.h"

#include <cmath>
#include <optional>

#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/files.h"
#include "text/numbers.h"
#include "text/words.h"

namespace kelvara::frontend {

namespace {

using Kind = TableProblem::Kind;

// White space, commas and semicolons: what separates the fields of a row.
constexpr detail::Separators kFieldSeparators{" \t\n\v\f\r,;"};

std::string separator_name(char c) {
  if (c == ',') return "commas";
  if (c == ';') return "semicolons";
  return "spaces";
}

std::string columns_wanted(const TableProblem& p) {
  if (p.min_columns == p.max_columns) return std::to_string(p.min_columns);
  return std::to_string(p.min_columns) + " to " + std::to_string(p.max_columns);
}

// Reads one table: the state between lines.
class TableReader {
 public:
  TableReader(const std::string& source, const TableFormat& format) : source_(source), format_(format) {}

  void line(std::string_view text, std::size_t number) {
    const auto hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    text = detail::trim(text);
    std::size_t from = 0;
    const std::string_view first = detail::next_word(text, from, kFieldSeparators);
    if (first.empty()) return;  // blank, a comment, or separators only
    line_ = text;
    number_ = number;
    // A comma or semicolon before the first word leaves the first field empty.
    const bool first_empty = first.data() != text.data();
    const bool names = first_empty || (!detail::starts_like_number(first) && !detail::read_number(first));
    if (names) {
      if (table_.rows() == 0 && table_.header_count < format_.header_lines) {
        if (table_.header_count++ == 0) {
          table_.header = std::string(text);
          table_.header_line = number;
        }
        return;
      }
      TableProblem p = problem(first_empty ? Kind::empty_field : Kind::not_a_number);
      if (!first_empty) p.field = first;
      p.late_header = !first_empty;
      fail(p);
    }
    row(text, first, from);
  }

  NumberTable finish() { return std::move(table_); }

 private:
  TableProblem problem(Kind kind) const {
    TableProblem p;
    p.kind = kind;
    p.line = number_;
    p.text = line_;
    p.min_columns = format_.min_columns;
    p.max_columns = format_.max_columns;
    return p;
  }

  [[noreturn]] void fail(const TableProblem& p) const {
    const std::string words = format_.wording ? format_.wording(p) : default_table_wording(p);
    throw InputError(source_, "line " + std::to_string(p.line) + ": " + words);
  }

  // The separator in `gap` (the text between two fields, or after the last
  // when `closing`): ' ' for white space alone, else the comma or semicolon.
  // Refuses two delimiters (an empty field between) and a second kind.
  void separator(std::string_view gap, std::size_t next_index, bool closing) {
    char kind = ' ';
    std::size_t delimiters = 0;
    for (char c : gap) {
      if (c != ',' && c != ';') continue;
      ++delimiters;
      kind = c;
    }
    if (delimiters > 1) {
      TableProblem p = problem(Kind::empty_field);
      p.index = next_index;
      fail(p);
    }
    if (closing && delimiters == 0) return;
    if (separator_ == 0) {
      separator_ = kind;
    } else if (kind != separator_) {
      TableProblem p = problem(Kind::mixed_separators);
      p.separator = separator_;
      p.other_separator = kind;
      fail(p);
    }
  }

  void row(std::string_view text, std::string_view field, std::size_t from) {
    separator_ = 0;
    std::size_t index = 0;
    for (; !field.empty(); ++index) {
      if (index > 0) {
        const std::size_t gap_start = static_cast<std::size_t>(field.data() - text.data());
        separator(text.substr(end_, gap_start - end_), index, false);
      }
      bool underflow = false;
      const std::optional<double> value = detail::read_number(field, &underflow);
      if (!value || !std::isfinite(*value)) {
        TableProblem p = problem(!value ? (underflow ? Kind::too_small : Kind::not_a_number) : Kind::not_finite);
        p.index = index;
        p.field = field;
        p.value = value ? *value : 0.0;
        fail(p);
      }
      if (index < format_.max_columns) table_.values.push_back(*value);
      end_ = static_cast<std::size_t>(field.data() - text.data()) + field.size();
      field = detail::next_word(text, from, kFieldSeparators);
    }
    separator(text.substr(end_), index, true);
    TableProblem p = problem(Kind::too_few_columns);
    p.columns = index;
    p.first_width = table_.columns;
    if (index < format_.min_columns) fail(p);
    if (index > format_.max_columns) {
      p.kind = Kind::too_many_columns;
      fail(p);
    }
    if (table_.rows() > 0 && index != table_.columns) {
      p.kind = Kind::other_width;
      fail(p);
    }
    table_.columns = index;
    table_.lines.push_back(number_);
  }

  const std::string& source_;
  const TableFormat& format_;
  NumberTable table_;
  std::string_view line_;  // the line being read
  std::size_t number_ = 0;
  std::size_t end_ = 0;  // where the last field read ends in the line
  char separator_ = 0;   // the kind of separator of the row so far (0: none yet)
};

}  // namespace

std::string default_table_wording(const TableProblem& p) {
  switch (p.kind) {
    case Kind::not_a_number:
      if (p.late_header) return "not a number: " + detail::quoted(p.field) + " (one header line may come first)";
      return "not a number: " + detail::quoted(p.field);
    case Kind::too_small:
      return "the number " + detail::printable(p.field) + " is too small for a double (it would be read as 0)";
    case Kind::not_finite:
      return "not a finite number: " + detail::printable(p.field);
    case Kind::empty_field:
      return "field " + std::to_string(p.index + 1) + " is empty (two separators with nothing between)";
    case Kind::mixed_separators:
      return "fields separated by " + separator_name(p.separator) + " and by " + separator_name(p.other_separator) +
             " on one line (decimal commas? numbers are written with a point)";
    case Kind::too_few_columns:
    case Kind::too_many_columns:
      return std::to_string(p.columns) + " columns; expected " + columns_wanted(p);
    case Kind::other_width:
      return std::to_string(p.columns) + " columns where the first row has " + std::to_string(p.first_width);
  }
  return "malformed line";
}

std::vector<double> NumberTable::column(std::size_t c) const {
  std::vector<double> out(rows());
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = at(r, c);
  return out;
}

NumberTable parse_number_table(std::string_view text, const std::string& source, const TableFormat& format) {
  text = without_bom(text);
  if (text.size() > format.max_bytes)
    throw InputError(source, "larger than " + std::to_string(format.max_bytes >> 20) + " MiB: " + format.too_large);
  TableReader reader(source, format);
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    reader.line(text.substr(start, end - start), ++number);
    start = end + 1;
  }
  return reader.finish();
}

NumberTable read_number_table(const std::string& path, const TableFormat& format) {
  return parse_number_table(read_input_file(path, format.what, format.max_bytes, format.too_large), path, format);
}

}  // namespace kelvara::frontend
