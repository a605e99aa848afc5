// Finding the device: enumerate the printer interface class, take the first
// present interface whose path names vendor 0525 / product a701 and opens.
// Nothing is cached; every request discovers the device anew.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "usb/device_contract.h"
#include "usb/listed_device.h"
#include "usb/request_status.h"

namespace qv::usb {

// What a discovery saw, for telling why it found nothing.
struct DiscoveryOutcome {
  bool matched = false;          // some interface carried the wanted prefix
  bool selected = false;         // ... and was the chosen device (any, with no choice)
  os::ErrorCode open_error = 0;  // the last error opening such an interface
};
// Why a discovery that saw `outcome` found nothing usable.
Failure discovery_failure(const DiscoveryOutcome& outcome);

// Narrows discovery to one device among several of vendor 0525, product a701:
// whatever names_device() takes (the id it goes by, its USB serial number,
// its port, its device node or its interface path). Empty: the first that opens, as always.
// Set by the command line before its request; the dialog never sets it.
// A thread with a ThreadDevice of its own goes by that device's selector.
void set_device_selector(const std::string& selector);
const std::string& device_selector();

// True when a device of vendor 0525, product a701 (the chosen one, if any)
// is present now. Opens nothing and writes no trace line: for telling an
// unplugged device from a failing one after a transfer failed.
bool device_present();

// The first present interface of the device (the chosen one, if any), the
// one a request tries first, found without opening it: for naming the
// device in a record that must be kept before the device is touched.
// Opens nothing and writes no trace line.
std::optional<ListedDevice> first_selected_device();

// The id inside an interface path ("...#vid_0525&pid_a701#ID#{...}"): the
// device's ListedDevice::id, its serial number only when no twin shares it.
std::string id_of_interface(const std::string& interface_path);

// Fills out_name_buf (kPathBufferSize bytes) with the wanted device's interface
// path; true when found and openable. `outcome`, when given, tells what was
// seen on the way.
bool GetUsbDeviceFileName(char* out_name_buf, DiscoveryOutcome* outcome = nullptr);

// Enumerates and returns an open handle on the first matching interface path,
// or kInvalidHandle. out_name_buf holds the last path examined.
os::Handle OpenUsbDevice(char* out_name_buf, DiscoveryOutcome* outcome = nullptr);

// Examines one enumerated interface; copies its path into dev_name.
os::Handle OpenMatchingInterface(os::Handle device_info_set,
                                 const os::DeviceInterfaceData& interface_data, char* dev_name,
                                 DiscoveryOutcome* outcome = nullptr);

// Every present interface of the device, in the platform's order. Opens
// nothing and writes no trace line.
std::vector<ListedDevice> list_devices();

// What the platform tells of one interface path that the last enumeration
// found, as list_devices() gives it.
ListedDevice describe_interface(const std::string& interface_path);

}  // namespace qv::usb
