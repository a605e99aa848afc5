#include "sim/device_backend.h"

#include "usb/device_contract.h"

namespace qv::sim {

// Interim: the named-pipe stand-in still lives in the Win32 backend and reads
// QUORVEL_DEVICE_ROOT itself.
std::unique_ptr<os::Backend> make_device_backend(const std::string& /*device_root*/) {
  return os::make_native_backend({usb::kPrinterInterfaceClass, usb::kPipeName, ""});
}

}  // namespace qv::sim
