#include "progress.h"

#include <cstdio>
#include <string>

namespace kelvara::cli {
namespace {

// Runs shorter than this finish without a bar.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr int kWidth = 30;

}  // namespace

std::string remaining_text(std::chrono::steady_clock::duration elapsed, double fraction) {
  // The rate so far, carried over to the rest: points cost about the same.
  if (!(fraction > 0.0)) return "--:-- left";
  const double seconds = std::chrono::duration<double>(elapsed).count() * (1.0 - fraction) / fraction;
  const long whole = static_cast<long>(seconds + 0.5);
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld left", whole / 60, whole % 60);
  return text;
}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::update(std::size_t done, std::size_t total) {
  if (!enabled_ || total == 0) return true;
  if (!drawn_ && std::chrono::steady_clock::now() - start_ < kQuietStart) return true;
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu  %s", bar.c_str(), static_cast<int>(fraction * 100.0), done, total,
               remaining_text(std::chrono::steady_clock::now() - start_, fraction).c_str());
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
