#include "output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "stream.h"

namespace kelvara::cli {
namespace {

// The temporary output file of the run, removed when the run is stopped by a
// signal that can be caught (Ctrl-C, kill, a closed terminal, Ctrl-\\, a file
// size limit), so that no stray partial file remains. A signal the parent
// set to be ignored (nohup, a shell's background job) stays ignored.
char interrupted_temporary[4096];
volatile std::sig_atomic_t temporary_set = 0;
constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

extern "C" void remove_temporary_and_stop(int signal) {
  if (temporary_set) ::unlink(interrupted_temporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void watch_temporary(const std::string& path) {
  if (path.size() >= sizeof interrupted_temporary) return;
  std::memcpy(interrupted_temporary, path.c_str(), path.size() + 1);
  temporary_set = 1;
  for (int signal : kCleanedUpSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporary_and_stop;
    sigemptyset(&cleanup.sa_mask);
    ::sigaction(signal, &cleanup, nullptr);
  }
}

void forget_temporary() { temporary_set = 0; }

[[noreturn]] void cannot_write(const std::string& path, int error) {
  throw OutputError{"cannot write " + path + ": " + std::strerror(error)};
}

// The file descriptor N of a path /proc/self/fd/N or /dev/fd/N (what
// /dev/stdout and /dev/stderr lead to), or -1.
int descriptor_path(const std::string& path) {
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    int fd = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || fd > 100000000) return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// `path` with every symbolic link followed (a relative link from the
// directory holding it), up to the first component that is not a link:
// the file the user means. Stops at a descriptor path (/proc/self/fd/N),
// whose link text is no path. Gives up after 40 links (a loop).
std::string follow_links(std::string path) {
  for (int links = 0; links < 40 && descriptor_path(path) < 0; ++links) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) break;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) break;
    if (target[0] != '/') {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  return path;
}

// A temporary file beside `target`, named after it and recognisable as a
// partial output of kelvara: "<name>.kelvara-partial-XXXXXX", the name cut
// so that the whole stays within the 255 bytes a file name may have.
int make_temporary(const std::string& target, std::string& temporary) {
  const auto slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  constexpr const char* kSuffix = ".kelvara-partial-XXXXXX";
  const std::size_t room = 255 - std::strlen(kSuffix);
  if (name.size() > room) {
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  temporary = directory + name + kSuffix;
  return ::mkstemp(temporary.data());
}

}  // namespace

// The shortest decimal text that reads back as the same double, written at
// `at` (room for 24 characters); a NaN of either sign as "nan".
static char* put_number(char* at, char* end, double value) {
  if (std::isnan(value)) return std::copy_n("nan", 3, at);
  return std::to_chars(at, end, value, std::chars_format::general).ptr;
}

std::string number_text(double value) {
  char buffer[64];
  return std::string(buffer, put_number(buffer, buffer + sizeof buffer, value));
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) {
    stream_ = stdout;
    return;
  }
  target_ = follow_links(path);
  int fd = -1;
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  const int descriptor = descriptor_path(target_);
  if (descriptor >= 0) {
    // /dev/stdout and the like: the descriptor itself, as the shell set it
    // up (appending, a pipe, a terminal).
    fd = ::dup(descriptor);
    if (fd < 0) cannot_write(path, errno);
  } else if (exists && !S_ISREG(existing.st_mode)) {
    // A FIFO, a device, a socket: written in place, never replaced.
    fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) cannot_write(path, errno);
  } else {
    // A regular file, or none yet: written whole beside it, then put in its
    // place by commit().
    // The signals that remove the temporary wait until it is known, so that
    // none arriving in between leaves it behind.
    sigset_t cleaned_up, previous;
    sigemptyset(&cleaned_up);
    for (int signal : kCleanedUpSignals) sigaddset(&cleaned_up, signal);
    pthread_sigmask(SIG_BLOCK, &cleaned_up, &previous);
    fd = make_temporary(target_, temporary_);
    const int error = errno;
    if (fd >= 0) watch_temporary(temporary_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
      temporary_.clear();
      cannot_write(path, error);
    }
    if (exists) {
      // The replacement keeps the file's permissions, and its owner and
      // group where this user may give them.
      if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
      ::fchmod(fd, existing.st_mode & 07777);
      // Several names for one file (hard links): the content is copied in
      // at the end instead, so that every name sees it.
      copy_into_target_ = existing.st_nlink > 1;
    } else {
      // mkstemp creates the file private; give it the permissions a new file gets.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
  }
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    if (!temporary_.empty()) {
      ::unlink(temporary_.c_str());
      forget_temporary();
    }
    cannot_write(path, error);
  }
}

OutputFile::OutputFile(const std::string& path, std::FILE* sink) : OutputFile(sink ? std::string() : path) {
  if (sink == nullptr) return;
  stream_ = sink;
  borrowed_ = true;
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && stream_ != stdout && !borrowed_) std::fclose(stream_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    forget_temporary();
  }
}

namespace {

// Copies the whole of `from` into `to_path` (truncated first).
void copy_file(std::FILE* from, const std::string& to_path, const std::string& path) {
  const int to = ::open(to_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (to < 0) cannot_write(path, errno);
  std::rewind(from);
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
    for (std::size_t done = 0; done < got;) {
      const ssize_t written = ::write(to, buffer + done, got - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        const int error = errno;
        ::close(to);
        cannot_write(path, error);
      }
      done += static_cast<std::size_t>(written);
    }
  }
  const bool read_failed = std::ferror(from) != 0;
  if (::close(to) != 0 || read_failed) cannot_write(path, errno);
}

}  // namespace

void OutputFile::commit() {
  if (borrowed_) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) throw OutputError{"cannot write the response"};
    return;
  }
  if (stream_ == stdout) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
      throw OutputError{std::string("cannot write standard output: ") + std::strerror(errno)};
    return;
  }
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int error = errno;
  if (!written) cannot_write(path_, error);
  if (copy_into_target_) {
    // Reads the temporary back through a stream of its own.
    std::FILE* from = std::fopen(temporary_.c_str(), "rb");
    if (from == nullptr) cannot_write(path_, errno);
    try {
      copy_file(from, target_, path_);
    } catch (...) {
      std::fclose(from);
      throw;
    }
    std::fclose(from);
  }
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!closed) cannot_write(path_, errno);
  if (temporary_.empty()) return;
  if (!copy_into_target_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) cannot_write(path_, errno);
  if (copy_into_target_) ::unlink(temporary_.c_str());
  forget_temporary();
  temporary_.clear();
}

void OutputFile::write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stream_) == text.size() && !std::ferror(stream_)) return;
  const int error = errno;
  if (borrowed_) throw OutputError{"cannot write the response"};
  if (stream_ == stdout) throw OutputError{std::string("cannot write standard output: ") + std::strerror(error)};
  cannot_write(path_, error);
}

namespace {

// One comment line each: a line break inside a value would end the comment.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

// The shortest decimal text that reads back as the same double, appended.
void append_number(std::string& text, double value) {
  char buffer[64];
  text.append(buffer, put_number(buffer, buffer + sizeof buffer, value));
}

// The comment lines and the column names heading a CSV table.
std::string csv_head(const Metadata& metadata, const std::vector<std::string>& names) {
  std::string head;
  for (const auto& [key, value] : metadata.text) head += "# " + key + ": " + one_line(value) + "\n";
  for (const auto& warning : metadata.warnings) head += "# warning: " + one_line(warning) + "\n";
  for (std::size_t c = 0; c < names.size(); ++c) head += names[c] + (c + 1 < names.size() ? "," : "\n");
  return head;
}

}  // namespace

void write_csv(std::FILE* out, const Metadata& metadata, const std::vector<Column>& columns, std::size_t rows) {
  std::string text = csv_head(metadata, names_of(columns));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      append_number(text, columns[c][r]);
      text.push_back(c + 1 < columns.size() ? ',' : '\n');
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

void write_csv(OutputFile& file, const Metadata& metadata, const std::vector<std::string>& names, std::size_t rows,
               unsigned threads, const FillRows& fill, const WriteProgress& progress) {
  file.write(csv_head(metadata, names));
  const std::size_t columns = names.size();
  in_row_order(
      rows, chunk_rows(rows, threads), threads,
      [&](std::size_t begin, std::size_t end, std::string& text) {
        // Kept by the thread from chunk to chunk: fresh memory costs a page
        // fault per 4 KiB on first touch.
        thread_local std::vector<double> values;
        thread_local std::string line;
        values.resize((end - begin) * columns);
        fill(begin, end, values.data());
        // A number takes at most 24 characters, and its separator one.
        line.resize(columns * 25);
        text.reserve((end - begin) * columns * 20);
        for (std::size_t r = 0; r < end - begin; ++r) {
          char* at = line.data();
          for (std::size_t c = 0; c < columns; ++c) {
            at = put_number(at, line.data() + line.size(), values[r * columns + c]);
            *at++ = c + 1 < columns ? ',' : '\n';
          }
          text.append(line.data(), static_cast<std::size_t>(at - line.data()));
        }
      },
      [&](std::size_t, std::size_t end, const std::string& text) {
        file.write(text);
        if (progress) progress(end);
      });
}

void write_json(OutputFile& file, const Metadata& metadata, const std::vector<std::string>& names, std::size_t rows,
                unsigned threads, const FillRows& fill) {
  // Streamed rather than built as one document: a sweep may hold millions of values.
  std::string head = "{\n";
  for (const auto& [key, value] : metadata.text) head += "  " + json_text(key) + ": " + json_text(value) + ",\n";
  for (const auto& [key, value] : metadata.json_values) head += "  " + json_text(key) + ": " + value + ",\n";
  head += "  \"columns\": [";
  for (std::size_t c = 0; c < names.size(); ++c) head += (c ? ", " : "") + json_text(names[c]);
  head += "],\n  \"data\": {\n";
  file.write(head);
  const std::size_t columns = names.size();
  for (std::size_t c = 0; c < columns; ++c) {
    file.write("    " + json_text(names[c]) + ": [");
    in_row_order(
        rows, chunk_rows(rows, threads), threads,
        [&](std::size_t begin, std::size_t end, std::string& text) {
          std::vector<double> values((end - begin) * columns);
          fill(begin, end, values.data());
          text.reserve((end - begin) * 24);
          for (std::size_t r = begin; r < end; ++r) {
            if (r) text.push_back(',');
            // JSON has no NaN or infinity: such values are written as null.
            const double value = values[(r - begin) * columns + c];
            if (std::isfinite(value)) {
              append_number(text, value);
            } else {
              text += "null";
            }
          }
        },
        [&](std::size_t, std::size_t, const std::string& text) { file.write(text); });
    file.write(c + 1 < columns ? "],\n" : "]\n");
  }
  file.write("  }\n}\n");
}

FillRows fill_from(const std::vector<Column>& columns) {
  return [&columns](std::size_t begin, std::size_t end, double* values) {
    for (std::size_t r = begin; r < end; ++r)
      for (const Column& column : columns) *values++ = column[r];
  };
}

std::vector<std::string> names_of(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) names.push_back(column.name);
  return names;
}

}  // namespace kelvara::cli
