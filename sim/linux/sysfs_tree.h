// Writes USB printer-class interfaces into a fake sysfs/dev tree the way the
// kernel shows them, for the simulated device and for tests that need a tree
// of their own (odd, broken or many devices).
//
// One interface under ROOT is:
//   sys/devices/BUS/PORT/                 the USB device and its attributes
//   sys/devices/BUS/PORT/INTERFACE/       the interface and its attributes
//   sys/class/usbmisc/lpN/device          link to the interface (relative)
//   sys/class/usbmisc/lpN/uevent          MAJOR, MINOR, DEVNAME
//   dev/usb/lpN                           link to the node that stands in
// Everything a test may want broken is a field: an attribute left out or
// given any text, another link target, no uevent, no node.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::sim {

// Attribute files of a directory, written in this order.
class SysfsAttributes {
 public:
  // Sets the text of `name`, keeping its place; a new name goes last.
  void set(const std::string& name, std::string text);
  // Leaves `name` out of the tree.
  void remove(const std::string& name);
  // Its text, or nothing when it is left out.
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return files_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

struct SysfsInterface {
  std::string lp_name = "lp0";
  // Below sys/devices: the bus the device hangs off ("usb1", or the whole
  // path from the PCI controller as on a real machine).
  std::string bus = "usb1";
  std::string port = "1-1";  // the USB device's directory
  std::string interface_name = "1-1:1.0";
  SysfsAttributes device_attributes;
  SysfsAttributes interface_attributes;
  // Where lpN/device leads. Empty: the interface directory, relative from
  // the class entry the way sysfs writes it (or by its absolute path with
  // `absolute_link`); anything else: that text, as it is.
  std::string device_link;
  bool absolute_link = false;
  // The uevent's text; nothing: no uevent file.
  std::optional<std::string> uevent;
  // Where dev/usb/lpN leads; empty: no node (dev/usb is made all the same).
  std::string node_target;
};

// A printer-class interface of vendor 0525, product a701 on `port`, with
// node lpMINOR: the attributes device discovery reads (idVendor, idProduct,
// serial, bNumInterfaces, bInterfaceNumber, bInterfaceClass) and the uevent.
SysfsInterface usb_printer(const std::string& port, unsigned minor,
                           const std::string& serial = "QV0001");

// What was made, so its maker can take it away again.
struct SysfsEntry {
  std::string path;
  bool directory;
};
using SysfsEntries = std::vector<SysfsEntry>;

// Makes `path` and the folders above it that are missing, each recorded in
// `made` from the top down. Here and below `made` and `error` may be null. Folders already there
// are used and not recorded. False with the reason in `error` when a part of the way is not a
// folder or cannot be reached or made.
bool make_folders(const std::string& path, SysfsEntries* made, std::string* error);

// The tree's fixed parts: dev/usb, sys/devices/usb1, sys/class/usbmisc.
bool make_sysfs_skeleton(const std::string& root, SysfsEntries* made, std::string* error);

// Writes one interface below `root`. The folders above its device folder,
// class entry and node are made if missing; its own folders (device,
// interface, class entry), files and links must be new, unless
// `reuse_folders` lets folders already there be used (and left out of
// `made`), as for a second interface of one device. On failure `made` holds
// what was made before it, and `error` says why.
bool add_sysfs_interface(const std::string& root, const SysfsInterface& interface,
                         SysfsEntries* made, std::string* error, bool reuse_folders = false);

// Removes what `made` lists, newest first, and empties it. A folder that
// someone else put files in is left.
void remove_sysfs_entries(SysfsEntries& made);

// Paths of an interface's parts below `root`.
std::string sysfs_device_dir(const std::string& root, const SysfsInterface& interface);
std::string sysfs_interface_dir(const std::string& root, const SysfsInterface& interface);
std::string sysfs_class_entry(const std::string& root, const SysfsInterface& interface);
std::string sysfs_node(const std::string& root, const SysfsInterface& interface);

}  // namespace qv::sim
