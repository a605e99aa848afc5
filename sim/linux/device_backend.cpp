#include "sim/device_backend.h"

#include "usb/device_contract.h"

namespace qv::sim {

// On Linux a simulated device is a tree like the system's (sys/ and dev/)
// under its root, so the platform's own backend serves it unchanged. Where
// the printer driver does not hold the device, the backend reaches it over
// raw USB.
std::unique_ptr<os::Backend> make_device_backend(const std::string& device_root) {
  return os::make_native_backend(usb::device_backend_settings(device_root));
}

}  // namespace qv::sim
