// A progress bar on standard error, drawn only when standard error is a
// terminal and the run lasts long enough to need one.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelvara::cli {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar();
  // The engine's progress callback; always continues.
  bool update(std::size_t done, std::size_t total);
  void clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kelvara::cli
