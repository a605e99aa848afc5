// Device-interface enumeration over sysfs: each usblp node (class usbmisc,
// lp<N>) becomes one interface of the interface class the backend was made
// for, named the way the Windows driver names it so the code above compares
// the same prefix. After them come the raw USB devices the backend was told
// to reach itself: those whose interface of the wanted class no kernel
// driver holds (usblp not loaded, or unbound), reached through usbfs.
//
// The instance id inside a path tells devices apart. A device goes by its
// USB serial number when no other attached device (printer node or raw,
// serials compared without regard to case) shares it, else, or with no
// serial, by its port (its sysfs name, "1-1.2"), as the Windows driver
// gives such devices an id of their own. Every path listed is unique, so
// each leads to one device; the serial and the plug (bus and address) stay
// known beside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/handles.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

// The snapshot get_class_devs took.
class DeviceSet : public Object {
 public:
  static constexpr Kind kKind = Kind::kDeviceSet;
  DeviceSet() : Object(kKind) {}

  Guid interface_class{};
  std::vector<std::string> paths;
};

// Where an interface path leads.
struct InterfaceNode {
  // The device node: /dev/usb/lpN for a printer node, /dev/bus/usb/BBB/DDD
  // for a raw USB device (both below the backend's root). Empty: nothing.
  std::string node;
  // A raw USB device: the node is usbfs's, and `interface_number` is the
  // interface to claim.
  bool raw_usb = false;
  int interface_number = 0;
  // How often the host asks the device for input, from the device's `speed`
  // attribute: 1000 us (a frame) at full or low speed, 125 us (a
  // microframe) at high speed or faster; 0 when the speed is unknown.
  std::uint32_t bus_frame_us = 0;
  // The device's own serial (which twins lose from their paths) and this
  // attachment of it, "BUS:ADDRESS:INODE" (the inode of the device's sysfs
  // directory): the same whether the printer driver holds it or not, new
  // when it is plugged in again, even at the bus and address of the last.
  InterfaceOrigin origin;
};

class SysfsInterfaces {
 public:
  // `root` holds the sys/ and dev/ trees (empty: the system's own).
  SysfsInterfaces(const Guid& interface_class, const std::string& pipe_name,
                  const std::string& root, const RawUsbDevice& raw_usb);

  Handle get_class_devs(const Guid& interface_class, std::uint32_t flags);

  // What is behind an interface path the calling thread's last enumeration
  // found, or behind its pipe path (interface path + "\" + pipe name); an empty node when the
  // path names no interface present then. `is_pipe`, when given, tells which
  // of the two it was.
  InterfaceNode device_node_for(const char* path, bool* is_pipe = nullptr) const;
  std::string interface_location(const char* interface_path) const {
    return device_node_for(interface_path).node;
  }
  InterfaceOrigin interface_origin(const char* interface_path) const {
    return device_node_for(interface_path).origin;
  }

 private:
  const Guid interface_class_;
  const std::string pipe_suffix_;  // "\" + the pipe name, lower case
  const std::string root_;
  const RawUsbDevice raw_usb_;
  // Each thread's view is the last enumeration it made itself: a thread
  // never looks a path up in what another thread found meanwhile (another
  // device chosen, a tree of another moment). The views are kept per
  // thread and per backend; this token tells a thread's views of a backend
  // that is gone from those of one that lives.
  const std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

bool enum_device_interfaces(Handle set_handle, const Guid& interface_class, std::uint32_t index,
                            DeviceInterfaceData* data);
bool get_device_interface_detail(Handle set_handle, const DeviceInterfaceData* data,
                                 DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                 std::uint32_t* required_size);
bool destroy_device_info_list(Handle set_handle);

}  // namespace qv::os::linux_impl
