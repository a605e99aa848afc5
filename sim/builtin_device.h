// A simulated device inside this process, attached where the platform layer
// looks for devices, so the programs' --simulate runs with no hardware.
#pragma once

#include <memory>
#include <string>

#include "sim/options.h"

namespace qv::sim {

class BuiltinDevice {
 public:
  virtual ~BuiltinDevice() = default;
};

// Starts the device and points device discovery at it until the returned
// object is destroyed. Null, with a reason in *error, when it cannot start.
std::unique_ptr<BuiltinDevice> start_builtin_device(const Options& options, std::string* error);

}  // namespace qv::sim
