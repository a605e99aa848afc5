// The backend for a simulated device, where the programs learn that a
// separately started one is meant (the only place that reads
// QUORVEL_DEVICE_ROOT), and the start-up the dialog program and the command
// line share: the built-in device, then the choice of backend.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/os.h"
#include "sim/builtin_device.h"
#include "sim/options.h"

namespace qv::sim {

// The environment variable that points the programs at a simulated device:
// a folder holding sys/ and dev/ on Linux, a root pipe name on Windows.
inline constexpr char kDeviceRootVariable[] = "QUORVEL_DEVICE_ROOT";

// What QUORVEL_DEVICE_ROOT holds; empty when it is not set.
std::string device_root_from_environment();

// The backend for the simulated device under `device_root` (a built-in
// device's root, or the environment's).
std::unique_ptr<os::Backend> make_device_backend(const std::string& device_root);

// What a program's start-up set up; it lives as long as the program's
// requests do.
struct ProgramBackend {
  std::unique_ptr<BuiltinDevice> builtin;  // --simulate's device, serving while this lives
  bool simulated = false;                  // a simulated device's backend, not the system's
};

// Starts the built-in device when `request` asks for one, then installs the
// backend every request goes through: the simulator's for a simulated device
// (that built-in one, or one started apart and named in QUORVEL_DEVICE_ROOT),
// else the platform's own for the system's devices. Null, with the reason in
// *error and nothing installed, when the built-in device does not start.
std::optional<ProgramBackend> install_program_backend(const SimulateRequest& request,
                                                      std::string* error);

}  // namespace qv::sim
