#include "kelvara/frontend/carrier_status.h"

#include <atomic>

#include "kelvara/kelvara.h"

namespace kelvara::frontend {
namespace {

std::atomic<std::size_t>& failures() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

void note_carrier_status(std::int32_t status) {
  if (status != KELVARA_CARRIER_OK) failures().fetch_add(1, std::memory_order_relaxed);
}

CarrierWatch::CarrierWatch() : start_(failures().load(std::memory_order_relaxed)) {}

std::vector<std::string> CarrierWatch::warnings() const {
  if (failures().load(std::memory_order_relaxed) == start_) return {};
  return {
      "carrier statistics: for some temperature the Fermi-level search found no charge balance within its "
      "range (as for p-type silicon well below room temperature); the free-carrier concentrations there, and "
      "the values computed from them, are not physical"};
}

}  // namespace kelvara::frontend
