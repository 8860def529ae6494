// Tables of numbers written as CSV or JSON, to standard output or to a file
// that appears only once it is complete.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelvara::cli {

// Failure to write the output (disk full, no such directory, closed pipe).
struct OutputError {
  std::string message;
};

// Standard output when path is empty; otherwise a temporary file next to
// `path`, renamed onto it by commit(). Without commit() (an error, an
// exception) the temporary is removed and `path` is left as it was.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

struct Column {
  std::string name;  // with its unit: "wavelength_um", "temperature_K", "R"
  std::vector<double> values;
};

// Facts about the run, written into the JSON output (text or JSON values).
struct Metadata {
  std::vector<std::pair<std::string, std::string>> text;         // key, text value
  std::vector<std::pair<std::string, std::string>> json_values;  // key, serialised JSON
};

void write_csv(std::FILE* out, const std::vector<Column>& columns);
void write_json(std::FILE* out, const Metadata& metadata, const std::vector<Column>& columns);

// Shortest decimal text that reads back as the same double.
std::string number_text(double value);

}  // namespace kelvara::cli
