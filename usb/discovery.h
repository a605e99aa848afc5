// Finding the device: enumerate the printer interface class, take the first
// present interface whose path names vendor 0525 / product a701 and opens.
// Nothing is cached; every request discovers the device anew.
#pragma once

#include "platform/os.h"
#include "usb/device_contract.h"

namespace qv::usb {

// Why the last discovery on this thread found nothing; for the command line's
// one-line error, never used by the transfer logic itself.
struct DiscoveryOutcome {
  bool matched = false;          // some interface carried the wanted prefix
  os::ErrorCode open_error = 0;  // the last error opening such an interface
};
DiscoveryOutcome last_discovery_outcome();

// Fills out_name_buf (kPathBufferSize bytes) with the wanted device's interface
// path; true when found and openable.
bool GetUsbDeviceFileName(char* out_name_buf);

// Enumerates and returns an open handle on the first matching interface path,
// or kInvalidHandle. out_name_buf holds the last path examined.
os::Handle OpenUsbDevice(char* out_name_buf);

// Examines one enumerated interface; copies its path into dev_name.
os::Handle OpenMatchingInterface(os::Handle device_info_set,
                                 const os::DeviceInterfaceData& interface_data, char* dev_name);

}  // namespace qv::usb
