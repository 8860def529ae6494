#include "progress.h"

#include <cstdio>
#include <string>

namespace kelvara::cli {
namespace {

// Runs shorter than this finish without a bar.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr int kWidth = 30;

}  // namespace

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::update(std::size_t done, std::size_t total) {
  if (!enabled_ || total == 0) return true;
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < kQuietStart) return true;
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu", bar.c_str(), static_cast<int>(fraction * 100.0), done, total);
  std::fflush(stderr);
  drawn_ = true;
  return true;
}

void ProgressBar::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace kelvara::cli
