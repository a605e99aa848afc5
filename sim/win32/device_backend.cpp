#include "sim/device_backend.h"

#include "sim/win32/simulated_backend.h"
#include "usb/device_contract.h"

namespace qv::sim {

// On Windows a simulated device is a root pipe name: the system's backend
// cannot reach it, so a wrapper takes the device's class and pipe paths over.
std::unique_ptr<os::Backend> make_device_backend(const std::string& device_root) {
  if (device_root.empty()) {
    return os::make_native_backend(usb::device_backend_settings());
  }
  return std::make_unique<SimulatedBackend>(device_root, usb::kPrinterInterfaceClass,
                                            usb::kPipeName);
}

}  // namespace qv::sim
