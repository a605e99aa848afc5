// Device-interface enumeration over sysfs: each usblp node (class usbmisc,
// lp<N>) becomes one interface of the USB printer class, named the way the
// Windows driver names it so the discovery code compares the same prefix.
#pragma once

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

Handle get_class_devs(const Guid& interface_class, std::uint32_t flags);
bool enum_device_interfaces(Handle set_handle, const Guid& interface_class, std::uint32_t index,
                            DeviceInterfaceData* data);
bool get_device_interface_detail(Handle set_handle, const DeviceInterfaceData* data,
                                 DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                 std::uint32_t* required_size);
bool destroy_device_info_list(Handle set_handle);

// The device node behind an enumerated interface path or its pipe path
// (interface path + "\PIPE01"); empty when the path names no interface seen.
// `is_pipe`, when given, tells which of the two it was.
std::string device_node_for(const char* path, bool* is_pipe = nullptr);
std::string interface_location(const char* interface_path);

}  // namespace qv::os::linux_impl
