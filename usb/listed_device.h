// A device as people see and name it, and the one matcher that tells which
// device a name (--device, QUORVEL_DEVICE, a watch's choice) means.
#pragma once

#include <string>
#include <vector>

namespace qv::usb {

// One present interface of vendor 0525, product a701, as a listing shows it.
struct ListedDevice {
  std::string interface_path;
  // The id it goes by: the instance id inside its path. That is its USB
  // serial number, unless another attached device shares that serial or it
  // has none; then it is a port-based id, as Windows makes for such devices.
  // Empty when the path carries none. (--json still calls it "serial", as
  // scripts read it.)
  std::string id;
  std::string node;  // where the platform says it leads; empty when it cannot tell
  // The device's own USB serial number where the system can tell (Linux),
  // which twins have in common; empty otherwise.
  std::string usb_serial;
  // This attachment of the device (Linux: bus and address); empty where the
  // platform cannot tell one plug from the next.
  std::string plug;
  // Where it is plugged in: the port ("1-2.3") on Linux, the instance id on
  // Windows. It stays the device's whatever id the device goes by as twins
  // come and go.
  std::string port;
};

// True when `selector` names `device`: its interface path, the id it goes
// by, its own USB serial number or its port (each without regard to case),
// its node, or its plug_selector(). An empty selector names every device.
bool names_device(const std::string& selector, const ListedDevice& device);

// The device the environment variable QUORVEL_DEVICE names, for when
// --device names none; empty when it is unset or empty. Both programs read
// the variable here alone.
std::string device_named_in_environment();

// A selector that names one attachment of a device by its plug, whatever
// its path or node become meanwhile: for a run on a device just listed,
// whose serial may be read only a moment later, or whose twin may come or
// go. Not for people; empty for an empty plug.
std::string plug_selector(const std::string& plug);
bool is_plug_selector(const std::string& selector);

// The devices among `devices` that `selector` names, in their order.
std::vector<ListedDevice> devices_named(const std::string& selector,
                                        const std::vector<ListedDevice>& devices);

// What is wrong with `selector` when it names several of `devices` (a serial
// they share), naming their nodes; empty when it names one or none. Taking
// the first would leave the choice to the order the system lists them in.
std::string ambiguity(const std::string& selector, const std::vector<ListedDevice>& devices);

}  // namespace qv::usb
