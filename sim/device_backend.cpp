#include "sim/device_backend.h"

#include <cstdlib>

#include "sim/builtin_device.h"

namespace qv::sim {

void install_device_backend(const BuiltinDevice* builtin) {
  std::string root;
  if (builtin != nullptr) {
    root = builtin->root();
  } else if (const char* variable = std::getenv(kDeviceRootVariable)) {
    root = variable;
  }
  os::install_backend(make_device_backend(root));
}

}  // namespace qv::sim
