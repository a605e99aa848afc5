// Finding the device: enumerate the printer interface class, take the first
// present interface whose path names vendor 0525 / product a701 and opens.
// Nothing is cached; every request discovers the device anew.
#pragma once

#include <string>

#include "platform/os.h"
#include "usb/device_contract.h"

namespace qv::usb {

// Why the last discovery on this thread found nothing; for the command line's
// one-line error, never used by the transfer logic itself.
struct DiscoveryOutcome {
  bool matched = false;          // some interface carried the wanted prefix
  bool selected = false;         // ... and was the chosen device (any, with no choice)
  os::ErrorCode open_error = 0;  // the last error opening such an interface
};
DiscoveryOutcome last_discovery_outcome();

// Narrows discovery to one device among several of vendor 0525, product a701:
// its serial number, its device node or its interface path (serial and path
// compared without regard to case). Empty: the first that opens, as always.
// Set once by the command line before any request; the dialog never sets it.
void set_device_selector(const std::string& selector);
const std::string& device_selector();

// True when a device of vendor 0525, product a701 (the chosen one, if any)
// is present now. Opens nothing and writes no trace line: for telling an
// unplugged device from a failing one after a transfer failed.
bool device_present();

// The serial number inside an interface path ("...#vid_0525&pid_a701#SERIAL#{...}").
std::string serial_of_interface(const std::string& interface_path);
// True when the interface path carries vendor 0525, product a701.
bool is_wanted_interface(const char* interface_path);
// True when the interface is the one the selector names (always, with none).
bool is_selected_interface(const std::string& interface_path, const std::string& selector);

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
