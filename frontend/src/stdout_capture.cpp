#include "kelvara/frontend/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

namespace kelvara::frontend {
namespace {

std::mutex& capture_mutex() {
  static std::mutex mutex;
  return mutex;
}

void flush_stdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutCapture::StdoutCapture() {
  capture_mutex().lock();
  flush_stdout();
  std::FILE* file = std::tmpfile();
  if (file != nullptr) {
    capture_fd_ = ::dup(::fileno(file));
    std::fclose(file);  // the duplicate keeps the (already unlinked) file open
  }
  saved_fd_ = ::dup(STDOUT_FILENO);
  if (capture_fd_ >= 0 && saved_fd_ >= 0 && ::dup2(capture_fd_, STDOUT_FILENO) >= 0) {
    active_ = true;
  } else {
    // Could not redirect: leave standard output as it was.
    if (capture_fd_ >= 0) ::close(capture_fd_);
    if (saved_fd_ >= 0) ::close(saved_fd_);
    capture_fd_ = saved_fd_ = -1;
    capture_mutex().unlock();
  }
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  if (!active_) return {};
  active_ = false;
  flush_stdout();
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  std::string text;
  if (::lseek(capture_fd_, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(capture_fd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(capture_fd_);
  capture_mutex().unlock();
  return text;
}

bool has_solver_overrun(const std::string& captured) { return captured.find("-1") != std::string::npos; }

}  // namespace kelvara::frontend
