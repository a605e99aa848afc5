// The backend the programs run on: the platform's own, made for the device's
// interface class and pipe, and pointed at a simulated device when one is
// asked for. The only place that reads QUORVEL_DEVICE_ROOT.
#pragma once

#include <memory>
#include <string>

#include "platform/os.h"

namespace qv::sim {

class BuiltinDevice;

// The environment variable that points the programs at a simulated device:
// a folder holding sys/ and dev/ on Linux, a root pipe name on Windows.
inline constexpr char kDeviceRootVariable[] = "QUORVEL_DEVICE_ROOT";

// The backend for the device under `device_root` (empty: the system's own
// devices).
std::unique_ptr<os::Backend> make_device_backend(const std::string& device_root);

// Installs the process's backend, once, at start: for `builtin`'s device
// when there is one, else for QUORVEL_DEVICE_ROOT's, else for the system's.
void install_device_backend(const BuiltinDevice* builtin);

}  // namespace qv::sim
