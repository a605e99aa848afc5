// The backend for a simulated device, and where the programs learn that a
// separately started one is meant: the only place that reads
// QUORVEL_DEVICE_ROOT.
#pragma once

#include <memory>
#include <string>

#include "platform/os.h"

namespace qv::sim {

// The environment variable that points the programs at a simulated device:
// a folder holding sys/ and dev/ on Linux, a root pipe name on Windows.
inline constexpr char kDeviceRootVariable[] = "QUORVEL_DEVICE_ROOT";

// What QUORVEL_DEVICE_ROOT holds; empty when it is not set.
std::string device_root_from_environment();

// The backend for the simulated device under `device_root` (a built-in
// device's root, or the environment's).
std::unique_ptr<os::Backend> make_device_backend(const std::string& device_root);

}  // namespace qv::sim
