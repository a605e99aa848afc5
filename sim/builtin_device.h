// A simulated device inside this process, published where a backend made for
// its root looks for devices, so the programs' --simulate runs with no
// hardware.
#pragma once

#include <memory>
#include <string>

#include "sim/options.h"

namespace qv::sim {

class BuiltinDevice {
 public:
  virtual ~BuiltinDevice() = default;
  // Where the device is published: the root a backend is made for
  // (sim/device_backend.h).
  virtual const std::string& root() const = 0;
};

// Starts the device; it serves until the returned object is destroyed. Null,
// with a reason in *error, when it cannot start.
std::unique_ptr<BuiltinDevice> start_builtin_device(const Options& options, std::string* error);

}  // namespace qv::sim
