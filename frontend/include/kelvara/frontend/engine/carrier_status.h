// Failures of the library's carrier solver (no root of the charge balance),
// collected per call, so that the command line and Python can warn about the
// values computed from such carriers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::frontend {

// Records the status kelvara_carrier_concentration_status returned with the
// watch of the current call (nothing when there is none).
void note_carrier_status(std::int32_t status);

// The carrier-solver failures of one call: those met from its construction
// to its destruction on the constructing thread and on the engine's worker
// threads while they run that thread's work. Computations of other threads
// (another Python thread, another caller of the engine) are not seen. A watch
// made inside another one's scope counts for both.
class CarrierWatch {
 public:
  CarrierWatch();
  ~CarrierWatch();
  CarrierWatch(const CarrierWatch&) = delete;
  CarrierWatch& operator=(const CarrierWatch&) = delete;

  // The one warning text when any failure occurred, else nothing.
  std::vector<std::string> warnings() const;

 private:
  friend void note_carrier_status(std::int32_t status);
  std::atomic<std::size_t> failures_{0};
  CarrierWatch* outer_;
};

namespace detail {

// The watch of the call the current thread works for (nullptr: none).
CarrierWatch* current_carrier_watch();

// Lends a call's watch to a worker thread for the scope's lifetime.
class CarrierWatchScope {
 public:
  explicit CarrierWatchScope(CarrierWatch* watch);
  ~CarrierWatchScope();
  CarrierWatchScope(const CarrierWatchScope&) = delete;
  CarrierWatchScope& operator=(const CarrierWatchScope&) = delete;

 private:
  CarrierWatch* saved_;
};

}  // namespace detail
}  // namespace kelvara::frontend
