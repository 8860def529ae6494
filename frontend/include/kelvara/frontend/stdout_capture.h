// The library's carrier solver reports a failed Fermi-level search by writing
// "-1" to the process's standard output. A front end whose standard output
// carries data (CSV, JSON) holds that output aside while it computes.
#pragma once

#include <string>

namespace kelvara::frontend {

// While alive, file descriptor 1 goes to a temporary file. finish() (or the
// destructor) restores it and returns what was written meanwhile. One capture
// at a time per process; a second one waits for the first.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string finish();

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
  bool active_ = false;
};

// True when captured text holds the carrier solver's overrun diagnostic.
bool has_solver_overrun(const std::string& captured);

}  // namespace kelvara::frontend
