// Failures of the library's carrier solver (no root of the charge balance),
// counted as the front end's computations meet them, so that the command
// line and Python can warn about the values computed from such carriers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::frontend {

// Records the status kelvara_carrier_concentration_status returned.
void note_carrier_status(std::int32_t status);

// Watches the failures from its construction on: warnings() holds the one
// warning text when any occurred since. The count is per process: a watch
// also sees failures of computations that other threads run meanwhile.
class CarrierWatch {
 public:
  CarrierWatch();
  std::vector<std::string> warnings() const;

 private:
  std::size_t start_;
};

}  // namespace kelvara::frontend
