// Tables of numbers written as CSV or JSON, to standard output or to a file
// that appears only once it is complete.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::cli {

// Failure to write the output (disk full, no such directory, closed pipe).
struct OutputError {
  std::string message;
};

// Standard output when path is empty. Otherwise, with symbolic links
// followed to the file they name: a regular file (or a new one) is written as
// a temporary "<name>.kelvara-partial-XXXXXX" beside it and put in its place
// by commit(), keeping the file's permissions (and owner, where allowed);
// a file with several names (hard links) gets the temporary's content copied
// in by commit(). Without commit() (an error, an exception, a signal that can
// be caught) the temporary is removed and the file is left as it was.
// Anything else (a FIFO, a device, /dev/stdout) is written in place.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Writes to `sink` when it is set (borrowed: flushed by commit(), never
  // closed), else as OutputFile(path).
  OutputFile(const std::string& path, std::FILE* sink);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  // Writes `text`; throws OutputError at once when the stream fails (a full
  // disk, a closed pipe), so that a long run stops there.
  void write(const std::string& text);
  void commit();

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // with symbolic links followed
  std::string temporary_;  // empty when written in place
  bool copy_into_target_ = false;
  bool borrowed_ = false;
  std::FILE* stream_ = nullptr;
};

// A column of the output: a name with its unit ("wavelength_um", "R") and a
// view of doubles first[0], first[stride], first[2*stride], ... (a member of
// an array of points or results).
struct Column {
  std::string name;
  const double* first;
  std::size_t stride;  // in doubles

  double operator[](std::size_t row) const { return first[row * stride]; }
};

// A column viewing member `member` of every record of an array.
template <class Record>
Column column(std::string name, const Record* records, const double Record::*member) {
  static_assert(sizeof(Record) % sizeof(double) == 0, "records must be rows of doubles");
  return Column{std::move(name), &(records->*member), sizeof(Record) / sizeof(double)};
}

// Facts about the run: the text values head a CSV file as "# key: value"
// comment lines (and its warnings as "# warning: ..."), and are fields of the
// JSON output, as are the JSON values.
struct Metadata {
  std::vector<std::pair<std::string, std::string>> text;         // key, text value
  std::vector<std::pair<std::string, std::string>> json_values;  // key, serialised JSON
  std::vector<std::string> warnings;                             // CSV comments only
};

// The numbers of rows [begin, end) of a table, row after row:
// values[(r - begin) * columns + c]. Called on worker threads, for disjoint
// rows at the same time.
using FillRows = std::function<void(std::size_t begin, std::size_t end, double* values)>;
// Rows [0, done) are written.
using WriteProgress = std::function<void(std::size_t done)>;

// A table written as CSV: the metadata as "# key: value" comment lines, the
// column names, then one line per row. Rows are filled and formatted in
// chunks on up to `threads` threads and written in order as they are done.
void write_csv(OutputFile& file, const Metadata& metadata, const std::vector<std::string>& names, std::size_t rows,
               unsigned threads, const FillRows& fill, const WriteProgress& progress = {});
// The same table as one JSON object, column after column (NaN and infinities
// as null): every column is filled and formatted in chunks as for CSV, so the
// rows are filled once per column.
void write_json(OutputFile& file, const Metadata& metadata, const std::vector<std::string>& names, std::size_t rows,
                unsigned threads, const FillRows& fill);

// A small table of columns in memory, on the calling thread (write errors
// show at commit()).
void write_csv(std::FILE* out, const Metadata& metadata, const std::vector<Column>& columns, std::size_t rows);

// Rows of columns viewed in memory.
FillRows fill_from(const std::vector<Column>& columns);
std::vector<std::string> names_of(const std::vector<Column>& columns);

// Shortest decimal text that reads back as the same double.
std::string number_text(double value);

}  // namespace kelvara::cli
