#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kelvara::cli {
namespace {

// The temporary output file of the run, removed when the run is interrupted
// (Ctrl-C, kill, a closed terminal) so that no stray partial file remains.
char interrupted_temporary[4096];
volatile std::sig_atomic_t temporary_set = 0;

extern "C" void remove_temporary_and_stop(int signal) {
  if (temporary_set) ::unlink(interrupted_temporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void watch_temporary(const std::string& path) {
  if (path.size() >= sizeof interrupted_temporary) return;
  std::memcpy(interrupted_temporary, path.c_str(), path.size() + 1);
  temporary_set = 1;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_temporary_and_stop);
}

void forget_temporary() { temporary_set = 0; }

}  // namespace

std::string number_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  return std::string(buffer, result.ptr);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) {
    stream_ = stdout;
    return;
  }
  std::string pattern = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw OutputError{"cannot write " + path + ": " + std::strerror(errno)};
  // mkstemp creates the file private; give it the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  temporary_ = pattern;
  watch_temporary(temporary_);
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    forget_temporary();
    throw OutputError{"cannot write " + path + ": " + std::strerror(errno)};
  }
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) {
    if (stream_ != nullptr) std::fclose(stream_);
    ::unlink(temporary_.c_str());
    forget_temporary();
  }
}

void OutputFile::commit() {
  if (temporary_.empty()) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
      throw OutputError{std::string("cannot write standard output: ") + std::strerror(errno)};
    return;
  }
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int error = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) throw OutputError{"cannot write " + path_ + ": " + std::strerror(written ? errno : error)};
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw OutputError{"cannot write " + path_ + ": " + std::strerror(errno)};
  forget_temporary();
  temporary_.clear();
}

void write_csv(std::FILE* out, const Metadata& metadata, const std::vector<Column>& columns, std::size_t rows) {
  // One comment line each: a line break inside a value would end the comment.
  const auto one_line = [](std::string text) {
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    return text;
  };
  for (const auto& [key, value] : metadata.text)
    std::fprintf(out, "# %s: %s\n", key.c_str(), one_line(value).c_str());
  for (const auto& warning : metadata.warnings) std::fprintf(out, "# warning: %s\n", one_line(warning).c_str());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::fputs(columns[c].name.c_str(), out);
    std::fputc(c + 1 < columns.size() ? ',' : '\n', out);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::fputs(number_text(columns[c][r]).c_str(), out);
      std::fputc(c + 1 < columns.size() ? ',' : '\n', out);
    }
  }
}

void write_json(std::FILE* out, const Metadata& metadata, const std::vector<Column>& columns, std::size_t rows) {
  // Streamed rather than built as one document: a sweep may hold millions of values.
  std::fputs("{\n", out);
  for (const auto& [key, value] : metadata.text)
    std::fprintf(out, "  %s: %s,\n", nlohmann::json(key).dump().c_str(), nlohmann::json(value).dump().c_str());
  for (const auto& [key, value] : metadata.json_values)
    std::fprintf(out, "  %s: %s,\n", nlohmann::json(key).dump().c_str(), value.c_str());
  std::fputs("  \"columns\": [", out);
  for (std::size_t c = 0; c < columns.size(); ++c)
    std::fprintf(out, "%s%s", c ? ", " : "", nlohmann::json(columns[c].name).dump().c_str());
  std::fputs("],\n  \"data\": {\n", out);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::fprintf(out, "    %s: [", nlohmann::json(columns[c].name).dump().c_str());
    for (std::size_t r = 0; r < rows; ++r) {
      if (r) std::fputc(',', out);
      // JSON has no NaN or infinity: such values are written as null.
      const double value = columns[c][r];
      std::fputs(std::isfinite(value) ? number_text(value).c_str() : "null", out);
    }
    std::fputs(c + 1 < columns.size() ? "],\n" : "]\n", out);
  }
  std::fputs("  }\n}\n", out);
}

}  // namespace kelvara::cli
