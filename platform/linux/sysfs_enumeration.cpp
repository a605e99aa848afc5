#include "platform/linux/sysfs_enumeration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/ascii_case.h"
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

// The names in a directory (without "." and ".."), read with getdents64
// into a buffer on the stack: opendir adds a stat of the directory and,
// for its buffer, two calls moving the heap's end, on every discovery.
// Empty when the directory cannot be read.
std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      if (entry->length == 0) break;
      const char* name = buffer + at + offsetof(Entry, name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
      at += entry->length;
    }
  }
  ::close(fd);
  return names;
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
  for (const std::string& entry : directory_names(class_dir)) {
    const char* name = entry.c_str();
    if (std::strncmp(name, "lp", 2) != 0) continue;
    const std::string digits = name + 2;
    unsigned long minor = 0;
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        !parse_number(digits, 10, 999999999ul, minor)) {
      continue;
    }
    nodes.emplace_back(minor, name);
  }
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

// What one read of a USB device's `uevent` tells (the kernel writes
// PRODUCT=vendor/product/release in hex, BUSNUM and DEVNUM in decimal,
// DRIVER= while a driver is bound), with the separate attributes as the
// fallback for what it lacks: one system call in place of five.
struct DeviceFacts {
  unsigned long vendor = 0;
  unsigned long product = 0;
  bool has_ids = false;
  unsigned long bus = 0;
  unsigned long address = 0;
  bool has_plug = false;
  // From the uevent: known only when it was read.
  bool driver_known = false;
  std::string driver;
};

// The value of "KEY=" in a uevent's text; false when it has no such line.
bool uevent_value(const std::string& uevent, const char* key, std::string& value) {
  const std::size_t key_length = std::strlen(key);
  for (std::size_t line = 0; line < uevent.size();) {
    std::size_t end = uevent.find('\n', line);
    if (end == std::string::npos) end = uevent.size();
    if (end - line > key_length && uevent.compare(line, key_length, key) == 0 &&
        uevent[line + key_length] == '=') {
      value = uevent.substr(line + key_length + 1, end - line - key_length - 1);
      return true;
    }
    line = end + 1;
  }
  return false;
}

// "525/a701/499" into vendor and product.
bool parse_product(const std::string& text, unsigned long& vendor, unsigned long& product) {
  const std::size_t first = text.find('/');
  if (first == std::string::npos) return false;
  const std::size_t second = text.find('/', first + 1);
  if (second == std::string::npos) return false;
  return parse_number(text.substr(0, first), 16, 0xffff, vendor) &&
         parse_number(text.substr(first + 1, second - first - 1), 16, 0xffff, product);
}

DeviceFacts device_facts(const std::string& device_dir) {
  DeviceFacts facts;
  std::string uevent;
  if (read_attribute(device_dir, "uevent", uevent)) {
    std::string value;
    facts.has_ids =
        uevent_value(uevent, "PRODUCT", value) && parse_product(value, facts.vendor, facts.product);
    std::string bus;
    std::string address;
    facts.has_plug =
        uevent_value(uevent, "BUSNUM", bus) && uevent_value(uevent, "DEVNUM", address) &&
        parse_number(bus, 10, 999, facts.bus) && parse_number(address, 10, 999, facts.address);
    facts.driver_known = true;
    if (!uevent_value(uevent, "DRIVER", facts.driver)) facts.driver.clear();
  }
  if (!facts.has_ids) {
    facts.has_ids = read_number(device_dir, "idVendor", 16, 0xffff, facts.vendor) &&
                    read_number(device_dir, "idProduct", 16, 0xffff, facts.product);
  }
  if (!facts.has_plug) {
    facts.has_plug = read_number(device_dir, "busnum", 10, 999, facts.bus) &&
                     read_number(device_dir, "devnum", 10, 999, facts.address);
  }
  return facts;
}

// This attachment of a USB device: its bus and address, and the inode of
// its sysfs directory. The kernel can hand the same bus and address to the
// next device within seconds (a controller registered again numbers its
// bus's devices from the start), but every attachment gets a directory of
// its own, and kernfs numbers its nodes cyclically (on 64-bit systems with
// a generation in the high half), so the inode is not given to the next
// directory; a driver binding or letting go keeps the directory.
std::string plug_of(const DeviceFacts& facts, ino_t directory_inode) {
  // One formatting call: three numbers turned to strings and joined were
  // some 300 instructions of their own on every enumeration.
  char plug[80];
  std::snprintf(plug, sizeof plug, "%lu:%lu:%llu", facts.bus, facts.address,
                static_cast<unsigned long long>(directory_inode));
  return plug;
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

// The interface number inside an interface's sysfs name,
// "<device>:<configuration>.<interface>" (the kernel writes both numbers in
// decimal), which saves reading `bInterfaceNumber`.
bool interface_number_in_name(const char* name, unsigned long& number) {
  const char* colon = std::strchr(name, ':');
  const char* dot = colon != nullptr ? std::strchr(colon, '.') : nullptr;
  return dot != nullptr && parse_number(dot + 1, 10, 0xff, number);
}

// What names a device's interface the way the Windows driver names it:
// vendor, product, the interface number where the device has several, and
// the serial number the instance id comes from.
void describe_interface(const std::string& device_dir, const std::string& device_name,
                        const std::string& interface_dir, const char* interface_name,
                        unsigned long vendor, unsigned long product, FoundInterface& found) {
  unsigned long interfaces = 1;
  if (!read_number(device_dir, "bNumInterfaces", 10, 255, interfaces)) interfaces = 1;

  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04lx&pid_%04lx", vendor, product);
  found.head = head;
  unsigned long interface_number = 0;
  if (interfaces > 1 &&
      (interface_number_in_name(interface_name, interface_number) ||
       read_number(interface_dir, "bInterfaceNumber", 16, 0xff, interface_number))) {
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
  // One interface shares its id with nobody. The common case, and the
  // search below is code a Read would otherwise run (and an emulated
  // machine translate) on every start.
  if (found.size() < 2) return ids;
  for (bool changed = true; changed;) {
    changed = false;
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    // Ids are told apart within one vendor and product, as Windows keeps
    // them: another maker's printer with the same serial is no twin.
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::string& head = found[i].head;
      const std::string maker = head.substr(0, head.find("&mi_"));
      holders[ascii_lower(maker + '#' + ids[i])].push_back(i);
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
  const std::string device_dir = interface_dir + "/..";
  struct stat device_status {};
  if (::stat(device_dir.c_str(), &device_status) != 0 || !S_ISDIR(device_status.st_mode)) {
    return false;
  }
  const std::string device_name(interface_name, colon);

  const DeviceFacts facts = device_facts(device_dir);
  if (!facts.has_ids) return false;
  // Every USB device has its bus and address; one whose numbers cannot be
  // read is half there (being set up or taken down), and is listed once it
  // is whole, under the one plug it keeps.
  if (!facts.has_plug) return false;
  found.node.origin.plug = plug_of(facts, device_status.st_ino);
  describe_interface(device_dir, device_name, interface_dir, interface_name, facts.vendor,
                     facts.product, found);

  // The usbmisc class names every node "usb/<its name>" below /dev (the USB
  // core's devnode rule), so the entry's uevent, which says the same as
  // DEVNAME, need not be read.
  found.node.node = root + "/dev/usb/" + name;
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

// An interface's class and bound driver, from one read of its `uevent`
// (INTERFACE=class/subclass/protocol in decimal, DRIVER= while bound), else
// from `bInterfaceClass` and the `driver` link.
bool interface_facts(const std::string& interface_dir, unsigned long& interface_class,
                     std::string& driver) {
  std::string uevent;
  std::string value;
  if (read_attribute(interface_dir, "uevent", uevent) && uevent_value(uevent, "INTERFACE", value)) {
    if (!parse_number(value.substr(0, value.find('/')), 10, 0xff, interface_class)) return false;
    if (!uevent_value(uevent, "DRIVER", driver)) driver.clear();
    return true;
  }
  if (!read_number(interface_dir, "bInterfaceClass", 16, 0xff, interface_class)) return false;
  driver = bound_driver(interface_dir);
  return true;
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
  const DeviceFacts facts = device_facts(device_dir);
  if (!facts.has_ids || facts.vendor != wanted.vendor || facts.product != wanted.product) {
    return false;
  }
  const std::string device_driver = facts.driver_known ? facts.driver : bound_driver(device_dir);
  if (!device_driver.empty() && device_driver != "usb") return false;

  // Interfaces are the subfolders "<device>:<configuration>.<interface>".
  const std::string interface_head = device_name + ":";
  std::string interface_dir;
  std::string interface_name;
  std::string interface_driver;
  unsigned long lowest = 256;
  for (const std::string& child_name : directory_names(device_dir)) {
    const char* child = child_name.c_str();
    if (std::strncmp(child, interface_head.c_str(), interface_head.size()) != 0) continue;
    // The number first, from the name where it can: no read for an
    // interface that would not be the lowest.
    unsigned long number = 0;
    const std::string candidate = device_dir + "/" + child_name;
    if (!interface_number_in_name(child, number) &&
        !read_number(candidate, "bInterfaceNumber", 16, 0xff, number)) {
      continue;
    }
    unsigned long interface_class = 0;
    std::string driver;
    if (number >= lowest || !interface_facts(candidate, interface_class, driver) ||
        interface_class != wanted.interface_class) {
      continue;
    }
    lowest = number;
    interface_dir = candidate;
    interface_name = child_name;
    interface_driver = std::move(driver);
  }
  // Held by a kernel driver (the printer driver lists it as its own node
  // then). "usbfs" is another program's claim through the same path as
  // ours: the device is listed, and opening it says it is busy.
  if (interface_dir.empty()) return false;
  if (!interface_driver.empty() && interface_driver != "usbfs") return false;
  if (!facts.has_plug) return false;
  struct stat device_status {};
  if (::stat(device_dir.c_str(), &device_status) != 0) return false;
  entry.bus = facts.bus;
  entry.address = facts.address;

  describe_interface(device_dir, device_name, interface_dir, interface_name.c_str(), facts.vendor,
                     facts.product, entry.found);
  InterfaceNode& node = entry.found.node;
  // The plug is the device's, so it stays the same when the printer driver
  // lets go of the device and it moves from lpN to here.
  node.origin.plug = plug_of(facts, device_status.st_ino);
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
  for (const std::string& child_name : directory_names(devices_dir)) {
    // Devices only: interfaces carry a ':' in their names, root hubs are
    // "usb<bus>". Each entry is a link to the device's folder, read through
    // as it is.
    const char* name = child_name.c_str();
    if (name[0] == '.' || std::strchr(name, ':') != nullptr || std::strncmp(name, "usb", 3) == 0 ||
        listed.count(name) != 0) {
      continue;
    }
    RawUsbEntry entry;
    if (describe_raw_device(root, devices_dir + "/" + name, name, wanted, entry)) {
      found.push_back(std::move(entry));
    }
  }
  std::sort(found.begin(), found.end(), [](const RawUsbEntry& a, const RawUsbEntry& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
  });
  return found;
}

// Interface path (lower case: paths compare without regard to case, as on
// Windows) to device node, as one enumeration found them. It outlives the
// sets, so a path found can still be opened after its set is gone, and
// holds only what was present then.
using NodeTable = std::unordered_map<std::string, InterfaceNode>;

// One thread's last enumeration through one backend.
struct ThreadView {
  std::weak_ptr<const char> backend;
  std::shared_ptr<const NodeTable> nodes;
};

bool same_owner(const std::weak_ptr<const char>& a, const std::shared_ptr<const char>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The calling thread's views, freed with the thread; views of backends that
// are gone are dropped as the next one is stored, so they stay as few as the
// backends alive.
std::vector<ThreadView>& thread_views() {
  thread_local std::vector<ThreadView> views;
  return views;
}

void keep_thread_view(const std::shared_ptr<const char>& backend,
                      std::shared_ptr<const NodeTable> nodes) {
  std::vector<ThreadView>& views = thread_views();
  views.erase(std::remove_if(views.begin(), views.end(),
                             [&backend](const ThreadView& v) {
                               return v.backend.expired() || same_owner(v.backend, backend);
                             }),
              views.end());
  views.push_back({backend, std::move(nodes)});
}

std::shared_ptr<const NodeTable> thread_view(const std::shared_ptr<const char>& backend) {
  for (const ThreadView& v : thread_views()) {
    if (same_owner(v.backend, backend)) return v.nodes;
  }
  return nullptr;
}

std::shared_ptr<DeviceSet> find_set(Handle handle) {
  return handle_table().find_as<DeviceSet>(handle);
}

}  // namespace

SysfsInterfaces::SysfsInterfaces(const Guid& interface_class, const std::string& pipe_name,
                                 const std::string& root, const RawUsbDevice& raw_usb)
    : interface_class_(interface_class),
      pipe_suffix_(ascii_lower("\\" + pipe_name)),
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
      auto nodes = std::make_shared<NodeTable>();
      for (std::size_t i = 0; i < found.size(); ++i) {
        std::string path = found[i].head + '#' + ids[i] + '#' + class_text;
        // With the ids settled, two paths can only be the same where a
        // broken tree shows one interface twice (two lp entries leading to
        // it) or two devices by one name: the first keeps the path, so each
        // path leads to one node.
        if (!nodes->emplace(ascii_lower(path), std::move(found[i].node)).second) continue;
        set->paths.push_back(std::move(path));
      }
      keep_thread_view(alive_, std::move(nodes));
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
    const std::shared_ptr<const NodeTable> nodes = thread_view(alive_);
    if (nodes == nullptr) return InterfaceNode();
    std::string text = ascii_lower(path);
    auto it = nodes->find(text);
    if (it != nodes->end()) return it->second;
    const std::size_t suffix = pipe_suffix_.size();
    if (suffix > 1 && text.size() > suffix &&
        text.compare(text.size() - suffix, suffix, pipe_suffix_) == 0) {
      text.resize(text.size() - suffix);
      it = nodes->find(text);
      if (it == nodes->end()) return InterfaceNode();
      if (is_pipe != nullptr) *is_pipe = true;
      return it->second;
    }
  } catch (const std::bad_alloc&) {
  }
  return InterfaceNode();
}

}  // namespace qv::os::linux_impl
