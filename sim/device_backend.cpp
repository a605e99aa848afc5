/*
 * Settles on one device root, from a freshly started built-in device or else the environment, and
 * lets whether it is empty decide which backend is installed.
 */
#include "sim/device_backend.h"

#include <cstdlib>
#include <utility>

#include "usb/device_contract.h"

namespace qv::sim {

std::string device_root_from_environment() {
  const char* variable = std::getenv(kDeviceRootVariable);
  // Building a std::string from a null pointer is undefined, hence the test.
  return variable != nullptr ? variable : std::string();
}

std::optional<ProgramBackend> install_program_backend(const SimulateRequest& request,
                                                      std::string* error) {
  ProgramBackend program;
  if (request.simulate) {
    program.builtin = start_builtin_device(request.options, error);
    if (!program.builtin) return std::nullopt;
  }
  const std::string root =
      program.builtin ? program.builtin->root() : device_root_from_environment();
  // A variable set but empty counts as unset.
  program.simulated = !root.empty();
  os::install_backend(program.simulated ? make_device_backend(root)
                                        : os::make_native_backend(usb::device_backend_settings()));
  // Dropping the result destroys the built-in device while the installed backend remains.
  return program;
}

}  // namespace qv::sim
