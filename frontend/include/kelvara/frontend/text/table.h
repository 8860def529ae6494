// Tables of numbers a person writes or a spreadsheet exports: a material's
// text table (wavelength, n, k), a detector or filter response, the measured
// data of a fit and its weights. One reader says what such a file is; each
// kind of file gives its column count and words its own messages.
//
// What a table file is:
// - Lines end at '\n' (a '\r' before it is white space). A UTF-8 byte-order
//   mark at the start is ignored.
// - '#' starts a comment that runs to the end of the line. A line holding
//   nothing else (or only separators: ",,," from a spreadsheet) is skipped.
// - Fields are separated by commas, by semicolons or by white space (spaces,
//   tabs); white space around a comma or semicolon is padding. A row uses one
//   kind: "0,5;1,2" or "0,5 1,2" (decimal commas) is refused, as is an empty
//   field (",," or a comma opening the row); one comma or semicolon closing
//   the row is ignored (spreadsheets write it).
// - Before the first row, one header line of names may come (or as many as
//   the kind of file allows: an instrument's export of measured data writes
//   several): a line whose first field does not begin as a number does (a
//   digit, a sign or a point) and is no spelling of infinity or NaN. Every other line is a row, and all
//   its fields must be finite decimal numbers.
// - Every row as wide as the first, of min_columns to max_columns fields.
// - At most max_bytes of text.
// Every problem is refused with an InputError "SOURCE: line N: ...".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend {

// A problem in one line of a table, for the caller to word.
struct TableProblem {
  enum class Kind {
    not_a_number,      // `field` does not read as a number (a header line after the first row too)
    too_small,         // `field` is a non-zero number too small for a double (it would read as 0)
    not_finite,        // `field` reads as infinity or NaN (`value`)
    empty_field,       // nothing between two separators (or before the first): field `index`
    mixed_separators,  // commas and semicolons, or a delimiter and bare white space, on one line
    too_few_columns,   // `columns` fields, fewer than the format's minimum
    too_many_columns,  // `columns` fields, more than the format's maximum
    other_width,       // `columns` fields where the first row had `first_width`
  };
  Kind kind = Kind::not_a_number;
  std::size_t line = 0;     // from 1
  std::string_view text;    // the line, its comment cut and white space trimmed
  std::size_t index = 0;    // the field's index, from 0
  std::string_view field;   // the field as written
  double value = 0.0;       // not_finite: what it reads as
  std::size_t columns = 0;  // fields on the line (width problems)
  std::size_t first_width = 0;
  std::size_t min_columns = 0;  // the format's
  std::size_t max_columns = 0;
  char separator = 0;  // mixed_separators: the first kind on the line and the other (' ' for white space)
  char other_separator = 0;
  // not_a_number in field 0: the line reads as a header of names, but a
  // header or a row came before it.
  bool late_header = false;
};

// The message of a problem without its "line N: " (the reader adds that).
std::string default_table_wording(const TableProblem& problem);

// One kind of table file: its width, its size bound and its words.
struct TableFormat {
  std::size_t min_columns = 1;
  std::size_t max_columns = 1;
  std::size_t max_bytes = std::size_t{64} << 20;            // of text, in memory or on disk
  std::size_t header_lines = 1;                             // lines of names allowed before the first row
  std::string what = "table";                               // names the file when it cannot be read: "data file"
  std::string too_large = "not a table of numbers";         // after "larger than N MiB: "
  std::function<std::string(const TableProblem&)> wording;  // empty: default_table_wording
};

// A table as read. Values row after row, `columns` per row.
struct NumberTable {
  std::string header;            // the (first) header line (comment cut, trimmed), "" when none
  std::size_t header_line = 0;   // its line, 0 when none
  std::size_t header_count = 0;  // lines of names before the first row
  std::size_t columns = 0;       // every row's width (0 when no row)
  std::vector<double> values;
  std::vector<std::size_t> lines;  // the line of each row, from 1

  std::size_t rows() const { return lines.size(); }
  double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
  std::vector<double> column(std::size_t column) const;
};

// The table in `text`; `source` names it in messages. A table of no rows is
// returned as such: the caller says what it needed.
NumberTable parse_number_table(std::string_view text, const std::string& source, const TableFormat& format);
// The table in the file `path` (a regular file of at most format.max_bytes,
// read_input_file), named by its path in messages.
NumberTable read_number_table(const std::string& path, const TableFormat& format);

}  // namespace kelvara::frontend
