#include "sim/device_backend.h"

#include <cstdlib>

namespace qv::sim {

std::string device_root_from_environment() {
  const char* variable = std::getenv(kDeviceRootVariable);
  return variable != nullptr ? variable : std::string();
}

}  // namespace qv::sim
