// A progress bar on standard error, drawn only when standard error is a
// terminal and the run lasts long enough to need one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kelvara::cli {

// "1:05 left" (or "1:02:03 left"): the time remaining at the rate so far,
// after `elapsed` for `fraction` of the work; "--:-- left" before any.
std::string remaining_text(std::chrono::steady_clock::duration elapsed, double fraction);

// Draws "[####......]  40%  400/1000  0:12 left".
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
