#include "platform/linux/sysfs_enumeration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/linux/errors.h"

namespace qv::os::linux_impl {
namespace {

// sysfs attributes are one page at most; ours are a few bytes.
constexpr std::size_t kAttributeLimit = 4096;

bool same_guid(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// As Windows writes a class in an interface path: {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
std::string guid_text(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

bool is_empty_guid(const Guid& g) { return same_guid(g, Guid{}); }

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool read_attribute(const std::string& dir, const char* name, std::string& value) {
  const std::string path = dir + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kAttributeLimit];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  value.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool parse_number(const std::string& raw, int base, unsigned long limit, unsigned long& value) {
  const std::string text = trimmed(raw);
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hex)) return false;
  }
  value = std::strtoul(text.c_str(), nullptr, base);
  return value <= limit;
}

bool read_number(const std::string& dir, const char* name, int base, unsigned long limit,
                 unsigned long& value) {
  std::string raw;
  return read_attribute(dir, name, raw) && parse_number(raw, base, limit, value);
}

// '#' separates the parts of the path and '\' its components; ',' is refused
// in Windows instance ids. The rest keeps the path printable for trace lines.
std::string instance_id_from(const std::string& text) {
  std::string id = text;
  for (char& c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e || c == '#' || c == '\\' || c == ',') c = '_';
  }
  return id;
}

// The lp<N> names under the usbmisc class, by minor number.
std::vector<std::pair<unsigned long, std::string>> printer_nodes(const std::string& class_dir) {
  std::vector<std::pair<unsigned long, std::string>> nodes;
  DIR* dir = ::opendir(class_dir.c_str());
  if (dir == nullptr) return nodes;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "lp", 2) != 0) continue;
    const std::string digits = name + 2;
    unsigned long minor = 0;
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        !parse_number(digits, 10, 999999999ul, minor)) {
      continue;
    }
    nodes.emplace_back(minor, name);
  }
  ::closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// One interface found, before its instance id is settled: that depends on
// the other devices listed with it.
struct FoundInterface {
  // The USB device's sysfs name, which is its port ("1-2.3"): unique on a
  // machine, and the same for every interface of one device.
  std::string device_name;
  // The path up to the instance id: vendor, product, and the interface
  // number where the device has several.
  std::string head;
  // The instance id the serial makes; empty: the device has none.
  std::string serial_id;
  InterfaceNode node;
};

// "BUS:ADDRESS" of a USB device, as the kernel numbers this attachment;
// empty when either number cannot be read.
std::string plug_of(const std::string& device_dir) {
  unsigned long bus = 0;
  unsigned long address = 0;
  if (!read_number(device_dir, "busnum", 10, 999, bus) ||
      !read_number(device_dir, "devnum", 10, 999, address)) {
    return std::string();
  }
  return std::to_string(bus) + ":" + std::to_string(address);
}

// The device's bus frame from its `speed` attribute (Mb/s: "1.5", "12",
// "480", "5000", ...); 0 when it is missing or not one of those.
std::uint32_t bus_frame_us_of(const std::string& device_dir) {
  std::string speed;
  if (!read_attribute(device_dir, "speed", speed)) return 0;
  speed = trimmed(speed);
  if (speed == "1.5" || speed == "12") return 1000;
  unsigned long mbps = 0;
  if (parse_number(speed, 10, 1000000, mbps) && mbps >= 480) return 125;
  return 0;
}

// What names a device's interface the way the Windows driver names it:
// vendor, product, the interface number where the device has several, and
// the serial number the instance id comes from.
void describe_interface(const std::string& device_dir, const std::string& device_name,
                        const std::string& interface_dir, unsigned long vendor,
                        unsigned long product, FoundInterface& found) {
  unsigned long interfaces = 1;
  if (!read_number(device_dir, "bNumInterfaces", 10, 255, interfaces)) interfaces = 1;

  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04lx&pid_%04lx", vendor, product);
  found.head = head;
  unsigned long interface_number = 0;
  if (interfaces > 1 &&
      read_number(interface_dir, "bInterfaceNumber", 16, 0xff, interface_number)) {
    char mi[16];
    std::snprintf(mi, sizeof mi, "&mi_%02lx", interface_number);
    found.head += mi;
  }

  found.device_name = device_name;
  found.node.origin.port = device_name;
  found.node.bus_frame_us = bus_frame_us_of(device_dir);
  std::string& serial = found.node.origin.serial;
  if (!read_attribute(device_dir, "serial", serial)) serial.clear();
  if (!serial.empty() && serial.back() == '\n') serial.pop_back();
  found.serial_id = serial.empty() ? std::string() : instance_id_from(serial);
}

// Settles each interface's instance id, as the Windows driver tells devices
// apart: the serial number while no other listed device's id is the same
// (without regard to case, as paths compare), else the port. A port can
// equal another device's serial, so this goes on until no id is shared;
// ports only ever replace serials, so it ends. Interfaces of one device
// share their id, and their paths differ by the interface number.
std::vector<std::string> instance_ids(const std::vector<FoundInterface>& found) {
  std::vector<std::string> ids(found.size());
  std::vector<bool> by_port(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    by_port[i] = found[i].serial_id.empty();
    ids[i] = by_port[i] ? instance_id_from(found[i].device_name) : found[i].serial_id;
  }
  for (bool changed = true; changed;) {
    changed = false;
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    // Ids are told apart within one vendor and product, as Windows keeps
    // them: another maker's printer with the same serial is no twin.
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::string& head = found[i].head;
      const std::string maker = head.substr(0, head.find("&mi_"));
      holders[lower_ascii(maker + '#' + ids[i])].push_back(i);
    }
    for (const auto& holder : holders) {
      const std::vector<std::size_t>& same = holder.second;
      const std::string& first_device = found[same.front()].device_name;
      const bool shared = std::any_of(same.begin(), same.end(), [&](std::size_t i) {
        return found[i].device_name != first_device;
      });
      if (!shared) continue;
      for (const std::size_t i : same) {
        if (by_port[i]) continue;
        by_port[i] = true;
        ids[i] = instance_id_from(found[i].device_name);
        changed = true;
      }
    }
  }
  return ids;
}

bool read_ids(const std::string& device_dir, unsigned long& vendor, unsigned long& product) {
  return read_number(device_dir, "idVendor", 16, 0xffff, vendor) &&
         read_number(device_dir, "idProduct", 16, 0xffff, product);
}

// One lp<N>: its USB device, what names it and its device node; false when
// its sysfs entry is incomplete (a device going away leaves broken links
// behind).
bool describe_node(const std::string& root, const std::string& class_dir, const std::string& name,
                   FoundInterface& found) {
  const std::string entry_dir = class_dir + "/" + name;
  // The node's interface, and its device as the interface's parent: the
  // kernel follows the link before it takes "..", so no walk of the whole
  // path (a dozen calls on sysfs) is needed. The link's last part names the
  // interface, "<device>:<configuration>.<interface>".
  const std::string interface_dir = entry_dir + "/device";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(interface_dir.c_str(), target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* interface_name = std::strrchr(target, '/');
  interface_name = interface_name != nullptr ? interface_name + 1 : target;
  const char* colon = std::strchr(interface_name, ':');
  if (colon == nullptr || colon == interface_name) return false;
  struct stat interface_status {};
  if (::stat(interface_dir.c_str(), &interface_status) != 0 || !S_ISDIR(interface_status.st_mode)) {
    return false;
  }
  const std::string device_dir = interface_dir + "/..";
  const std::string device_name(interface_name, colon);

  unsigned long vendor = 0;
  unsigned long product = 0;
  if (!read_ids(device_dir, vendor, product)) return false;
  // Every USB device has its bus and address; one whose numbers cannot be
  // read is half there (being set up or taken down), and is listed once it
  // is whole, under the one plug it keeps.
  found.node.origin.plug = plug_of(device_dir);
  if (found.node.origin.plug.empty()) return false;
  describe_interface(device_dir, device_name, interface_dir, vendor, product, found);

  std::string dev_name = "usb/" + name;
  std::string uevent;
  if (read_attribute(entry_dir, "uevent", uevent)) {
    const std::size_t at = uevent.find("DEVNAME=");
    if (at != std::string::npos && (at == 0 || uevent[at - 1] == '\n')) {
      const std::size_t start = at + 8;
      const std::string value = trimmed(uevent.substr(start, uevent.find('\n', start) - start));
      // Only a name below dev/ is taken; anything else falls back to usb/lpN.
      if (!value.empty() && value[0] != '/' && value.find("..") == std::string::npos) {
        dev_name = value;
      }
    }
  }
  found.node.node = root + "/dev/" + dev_name;
  return true;
}

// The name of the driver bound to a sysfs device or interface; empty: none.
std::string bound_driver(const std::string& dir) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink((dir + "/driver").c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

struct RawUsbEntry {
  unsigned long bus = 0;
  unsigned long address = 0;
  FoundInterface found;
};

// One USB device of the wanted vendor and product, reached over usbfs: its
// first interface of the wanted class, when no driver holds it. A device
// some other driver took as a whole (USB/IP's usbip-host exporting it, say)
// is left to that driver.
bool describe_raw_device(const std::string& root, const std::string& device_dir,
                         const std::string& device_name, const RawUsbDevice& wanted,
                         RawUsbEntry& entry) {
  unsigned long vendor = 0;
  unsigned long product = 0;
  if (!read_ids(device_dir, vendor, product) || vendor != wanted.vendor ||
      product != wanted.product) {
    return false;
  }
  const std::string device_driver = bound_driver(device_dir);
  if (!device_driver.empty() && device_driver != "usb") return false;

  // Interfaces are the subfolders "<device>:<configuration>.<interface>".
  const std::string interface_head = device_name + ":";
  std::string interface_dir;
  unsigned long lowest = 256;
  DIR* dir = ::opendir(device_dir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* child = ::readdir(dir)) {
    if (std::strncmp(child->d_name, interface_head.c_str(), interface_head.size()) != 0) continue;
    const std::string candidate = device_dir + "/" + child->d_name;
    unsigned long interface_class = 0;
    unsigned long number = 0;
    if (!read_number(candidate, "bInterfaceClass", 16, 0xff, interface_class) ||
        interface_class != wanted.interface_class ||
        !read_number(candidate, "bInterfaceNumber", 16, 0xff, number) || number >= lowest) {
      continue;
    }
    lowest = number;
    interface_dir = candidate;
  }
  ::closedir(dir);
  // Held by a kernel driver (the printer driver lists it as its own node
  // then). "usbfs" is another program's claim through the same path as
  // ours: the device is listed, and opening it says it is busy.
  if (interface_dir.empty()) return false;
  const std::string interface_driver = bound_driver(interface_dir);
  if (!interface_driver.empty() && interface_driver != "usbfs") return false;
  if (!read_number(device_dir, "busnum", 10, 999, entry.bus) ||
      !read_number(device_dir, "devnum", 10, 999, entry.address)) {
    return false;
  }

  describe_interface(device_dir, device_name, interface_dir, vendor, product, entry.found);
  InterfaceNode& node = entry.found.node;
  // The plug is the node's bus and address, so it stays the same when the
  // printer driver lets go of the device and it moves from lpN to here.
  node.origin.plug = std::to_string(entry.bus) + ":" + std::to_string(entry.address);
  char usbfs_node[64];
  std::snprintf(usbfs_node, sizeof usbfs_node, "/dev/bus/usb/%03lu/%03lu", entry.bus,
                entry.address);
  node.node = root + usbfs_node;
  node.raw_usb = true;
  node.interface_number = static_cast<int>(lowest);
  return true;
}

// The wanted raw USB devices present, by bus and address; those named in
// `listed` (the printer driver's, listed already) are not looked at.
std::vector<RawUsbEntry> raw_usb_devices(const std::string& root, const RawUsbDevice& wanted,
                                         const std::set<std::string>& listed) {
  std::vector<RawUsbEntry> found;
  const std::string devices_dir = root + "/sys/bus/usb/devices";
  DIR* dir = ::opendir(devices_dir.c_str());
  if (dir == nullptr) return found;
  while (const dirent* child = ::readdir(dir)) {
    // Devices only: interfaces carry a ':' in their names, root hubs are
    // "usb<bus>". Each entry is a link to the device's folder, read through
    // as it is.
    const char* name = child->d_name;
    if (name[0] == '.' || std::strchr(name, ':') != nullptr || std::strncmp(name, "usb", 3) == 0 ||
        listed.count(name) != 0) {
      continue;
    }
    RawUsbEntry entry;
    if (describe_raw_device(root, devices_dir + "/" + name, name, wanted, entry)) {
      found.push_back(std::move(entry));
    }
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const RawUsbEntry& a, const RawUsbEntry& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
  });
  return found;
}

std::shared_ptr<DeviceSet> find_set(Handle handle) {
  return handle_table().find_as<DeviceSet>(handle);
}

}  // namespace

SysfsInterfaces::SysfsInterfaces(const Guid& interface_class, const std::string& pipe_name,
                                 const std::string& root, const RawUsbDevice& raw_usb)
    : interface_class_(interface_class),
      pipe_suffix_(lower_ascii("\\" + pipe_name)),
      root_(root),
      raw_usb_(raw_usb) {}

Handle SysfsInterfaces::get_class_devs(const Guid& interface_class, std::uint32_t /*flags*/) {
  try {
    auto set = std::make_shared<DeviceSet>();
    set->interface_class = interface_class;
    if (!is_empty_guid(interface_class_) && same_guid(interface_class, interface_class_)) {
      const std::string class_dir = root_ + "/sys/class/usbmisc";
      const std::string class_text = guid_text(interface_class_);
      std::vector<FoundInterface> found;
      std::set<std::string> listed;  // USB devices the printer driver holds
      for (const auto& entry : printer_nodes(class_dir)) {
        FoundInterface one;
        if (!describe_node(root_, class_dir, entry.second, one)) continue;
        listed.insert(one.device_name);
        found.push_back(std::move(one));
      }
      if (raw_usb_.vendor != 0) {
        for (RawUsbEntry& entry : raw_usb_devices(root_, raw_usb_, listed)) {
          found.push_back(std::move(entry.found));
        }
      }
      const std::vector<std::string> ids = instance_ids(found);
      std::unordered_map<std::string, InterfaceNode> nodes;
      for (std::size_t i = 0; i < found.size(); ++i) {
        std::string path = found[i].head + '#' + ids[i] + '#' + class_text;
        // With the ids settled, two paths can only be the same where a
        // broken tree shows one interface twice (two lp entries leading to
        // it) or two devices by one name: the first keeps the path, so each
        // path leads to one node.
        if (!nodes.emplace(lower_ascii(path), std::move(found[i].node)).second) continue;
        set->paths.push_back(std::move(path));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      nodes_.swap(nodes);
    }
    const Handle handle = handle_table().insert(std::move(set));
    if (handle == kNoHandle) {
      fail(kErrorNotEnoughMemory);
      return kInvalidHandle;
    }
    return handle;
  } catch (const std::bad_alloc&) {
    fail(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
}

bool enum_device_interfaces(Handle set_handle, const Guid& interface_class, std::uint32_t index,
                            DeviceInterfaceData* data) {
  const std::shared_ptr<DeviceSet> set = find_set(set_handle);
  if (set == nullptr) return fail(kErrorInvalidHandle);
  if (data == nullptr || data->size != sizeof(DeviceInterfaceData)) {
    return fail(kErrorInvalidParameter);
  }
  if (!same_guid(interface_class, set->interface_class) || index >= set->paths.size()) {
    return fail(kErrorNoMoreItems);
  }
  data->class_guid = interface_class;
  data->flags = 1;  // active
  // The detail request finds the entry again through this.
  data->reserved = static_cast<std::uintptr_t>(index) + 1;
  return true;
}

bool get_device_interface_detail(Handle set_handle, const DeviceInterfaceData* data,
                                 DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                 std::uint32_t* required_size) {
  const std::shared_ptr<DeviceSet> set = find_set(set_handle);
  if (set == nullptr) return fail(kErrorInvalidHandle);
  if (data == nullptr || data->size != sizeof(DeviceInterfaceData) || data->reserved == 0 ||
      data->reserved > set->paths.size()) {
    return fail(kErrorInvalidParameter);
  }
  const std::string& path = set->paths[data->reserved - 1];
  const std::size_t needed = offsetof(DeviceInterfaceDetail, device_path) + path.size() + 1;
  if (required_size != nullptr) *required_size = static_cast<std::uint32_t>(needed);
  if (detail == nullptr) {
    return fail(detail_size == 0 ? kErrorInsufficientBuffer : kErrorInvalidParameter);
  }
  if (detail_size < sizeof(DeviceInterfaceDetail) ||
      detail->size != sizeof(DeviceInterfaceDetail)) {
    return fail(kErrorInvalidParameter);
  }
  if (detail_size < needed) return fail(kErrorInsufficientBuffer);
  std::memcpy(detail->device_path, path.c_str(), path.size() + 1);
  return true;
}

bool destroy_device_info_list(Handle set_handle) {
  if (find_set(set_handle) == nullptr) return fail(kErrorInvalidHandle);
  handle_table().remove(set_handle);
  return true;
}

InterfaceNode SysfsInterfaces::device_node_for(const char* path, bool* is_pipe) const {
  if (is_pipe != nullptr) *is_pipe = false;
  if (path == nullptr) return InterfaceNode();
  try {
    std::string text = lower_ascii(path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nodes_.find(text);
    if (it != nodes_.end()) return it->second;
    const std::size_t suffix = pipe_suffix_.size();
    if (suffix > 1 && text.size() > suffix &&
        text.compare(text.size() - suffix, suffix, pipe_suffix_) == 0) {
      text.resize(text.size() - suffix);
      it = nodes_.find(text);
      if (it == nodes_.end()) return InterfaceNode();
      if (is_pipe != nullptr) *is_pipe = true;
      return it->second;
    }
  } catch (const std::bad_alloc&) {
  }
  return InterfaceNode();
}

}  // namespace qv::os::linux_impl
