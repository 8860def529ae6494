#include "kelvara/frontend/text/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kelvara/frontend/text/errors.h"

namespace kelvara::frontend {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  return "not a regular file";
}

}  // namespace

std::string read_input_file(const std::string& path, const std::string& what, std::size_t limit,
                            const std::string& too_large) {
  const std::string cannot = "cannot read the " + what + ": ";
  if (path.find('\0') != std::string::npos) throw InputError(path, cannot + "the name holds a NUL character");
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    struct stat info;
    if (error == ENOENT) throw InputError(path, cannot + "no such file");
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      throw InputError(path, cannot + kind_of(info.st_mode));
    if (error == EACCES) throw InputError(path, cannot + "permission denied");
    throw InputError(path, cannot + std::strerror(error));
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0) throw InputError(path, cannot + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw InputError(path, cannot + kind_of(info.st_mode));
  // Read up to one byte past the limit: a file that grows while it is read
  // is still refused at the limit.
  std::string text;
  char buffer[65536];
  while (text.size() <= limit) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw InputError(path, cannot + "read error: " + std::strerror(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text.size() > limit)
    throw InputError(path, cannot + "larger than " + std::to_string(limit >> 20) + " MiB: " + too_large);
  return text;
}

std::string_view without_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace kelvara::frontend
