#include "kelvara/frontend/engine/carrier_status.h"

#include "kelvara/kelvara.h"

namespace kelvara::frontend {
namespace {

// The watch of the call this thread works for.
thread_local CarrierWatch* current = nullptr;

}  // namespace

void note_carrier_status(std::int32_t status) {
  if (status == KELVARA_CARRIER_OK) return;
  for (CarrierWatch* watch = current; watch != nullptr; watch = watch->outer_)
    watch->failures_.fetch_add(1, std::memory_order_relaxed);
}

CarrierWatch::CarrierWatch() : outer_(current) { current = this; }

CarrierWatch::~CarrierWatch() { current = outer_; }

std::vector<std::string> CarrierWatch::warnings() const {
  if (failures_.load(std::memory_order_relaxed) == 0) return {};
  return {
      "carrier statistics: for some temperature the Fermi-level search found no charge balance within its "
      "range (as for p-type silicon well below room temperature); the free-carrier concentrations there, and "
      "the values computed from them, are not physical"};
}

namespace detail {

CarrierWatch* current_carrier_watch() { return current; }

CarrierWatchScope::CarrierWatchScope(CarrierWatch* watch) : saved_(current) { current = watch; }

CarrierWatchScope::~CarrierWatchScope() { current = saved_; }

}  // namespace detail
}  // namespace kelvara::frontend
