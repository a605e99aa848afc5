/*
 * Builds a look-alike of the kernel's USB printer entries from plain folders, files and links, and
 * takes it down again. A caller fills a SysfsInterface, by hand or with usb_printer(), and
 * add_sysfs_interface() writes it through small helpers that make one entry each. The helpers note
 * what they create in the caller's list, in order of creation, and remove_sysfs_entries() walks
 * that list backwards. Building stops at the first failure and undoes nothing itself, so the
 * caller hands the same list to the removal.
 */
#include "sim/linux/sysfs_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sim/linux/fd_transport.h"

namespace qv::sim {
namespace {

// Called only once an entry has really been made, so the list never names something that was there
// before. With a null list the entry is still made, but nothing remembers it for removal.
void record(SysfsEntries* made, const std::string& path, bool directory) {
  if (made != nullptr) made->push_back({path, directory});
}

// One folder. With `may_exist` a folder already there is used but not
// claimed: shared parts such as ROOT/dev (another simulator, a leftover).
bool make_folder(const std::string& path, bool may_exist, SysfsEntries* made, std::string* error) {
  // Trying mkdir() first tells in one step whether this call made the folder. On EEXIST, stat()
  // follows links, so a link to a folder also counts as one.
  if (mkdir(path.c_str(), 0755) != 0) {
    if (errno == EEXIST && may_exist) {
      struct stat info;
      if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    }
    *error = errno_text("cannot make directory", path, errno);
    return false;
  }
  record(made, path, true);
  return true;
}

bool make_file(const std::string& path, const std::string& text, SysfsEntries* made,
               std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno_text("cannot create", path, errno);
    return false;
  }
  // Recorded before the write, so a file left half written is still removed with the rest.
  record(made, path, false);
  const ssize_t written = write(fd, text.data(), text.size());
  // Kept because close() may change errno. A short write sets no errno and is reported as EIO.
  const int write_error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    *error = errno_text("cannot write", path, written < 0 ? write_error : EIO);
    return false;
  }
  return true;
}

bool make_link(const std::string& target, const std::string& path, SysfsEntries* made,
               std::string* error) {
  // symlink() does not check that the target exists, so the link may dangle; a path already taken
  // fails.
  if (symlink(target.c_str(), path.c_str()) != 0) {
    *error = errno_text("cannot make link", path, errno);
    return false;
  }
  record(made, path, false);
  return true;
}

bool make_files(const std::string& folder, const SysfsAttributes& attributes, SysfsEntries* made,
                std::string* error) {
  for (const auto& [name, text] : attributes.all()) {
    std::string path = folder;
    path += '/';
    path += name;
    if (!make_file(path, text, made, error)) return false;
  }
  return true;
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

void SysfsAttributes::set(const std::string& name, std::string text) {
  // Replacing in place keeps one entry per name; a duplicate would make make_file() fail, as
  // O_EXCL refuses a file that exists.
  for (auto& file : files_) {
    if (file.first == name) {
      file.second = std::move(text);
      return;
    }
  }
  files_.emplace_back(name, std::move(text));
}

void SysfsAttributes::remove(const std::string& name) {
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const auto& file) { return file.first == name; }),
               files_.end());
}

std::optional<std::string> SysfsAttributes::get(const std::string& name) const {
  for (const auto& file : files_) {
    if (file.first == name) return file.second;
  }
  return std::nullopt;
}

SysfsInterface usb_printer(const std::string& port, unsigned minor, const std::string& serial) {
  SysfsInterface i;
  i.lp_name = "lp" + std::to_string(minor);
  i.port = port;
  i.interface_name = port + ":1.0";
  i.device_attributes.set("idVendor", "0525\n");
  i.device_attributes.set("idProduct", "a701\n");
  i.device_attributes.set("serial", serial + "\n");
  i.device_attributes.set("bNumInterfaces", " 1\n");
  // Its attachment: every USB device has a bus and an address.
  i.device_attributes.set("busnum", "1\n");
  // Stays within 2 to 127: minor 0 gives 2, 125 gives 127 and 126 starts over at 2.
  i.device_attributes.set("devnum", std::to_string(minor % 126 + 2) + "\n");
  i.interface_attributes.set("bInterfaceNumber", "00\n");
  i.interface_attributes.set("bInterfaceClass", "07\n");
  i.uevent = "MAJOR=180\nMINOR=" + std::to_string(minor) + "\nDEVNAME=usb/" + i.lp_name + "\n";
  return i;
}

bool make_folders(const std::string& path_in, SysfsEntries* made, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // Every missing folder on the way is made and recorded, so a maker that
  // was given a fresh path can leave nothing of it behind.
  std::vector<std::string> missing;
  std::string path = path_in;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Climbs from the full path to the nearest folder that exists, noting the gaps deepest first.
  // For /tmp/a/b with only /tmp there, missing becomes /tmp/a/b, /tmp/a. An empty path skips the
  // loop and succeeds.
  while (!path.empty()) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        *error = "not a directory: " + path;
        return false;
      }
      break;
    }
    if (errno != ENOENT) {
      *error = errno_text("cannot reach", path, errno);
      return false;
    }
    missing.push_back(path);
    const std::size_t slash = path.rfind('/');
    // Stops at the first part of a relative path, or just below the root directory.
    if (slash == std::string::npos || slash == 0) break;
    path.erase(slash);
  }
  // Reversed, so each parent exists before its child. A folder that appeared since the check is
  // accepted but not recorded.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!make_folder(*it, true, made, error)) return false;
  }
  return true;
}

bool make_sysfs_skeleton(const std::string& root, SysfsEntries* made, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // Parents come before children, as make_folder() makes a single level; root itself must already
  // exist.
  for (const char* part : {"/dev", "/dev/usb", "/sys", "/sys/devices", "/sys/devices/usb1",
                           "/sys/class", "/sys/class/usbmisc"}) {
    if (!make_folder(root + part, true, made, error)) return false;
  }
  return true;
}

std::string sysfs_device_dir(const std::string& root, const SysfsInterface& interface) {
  return root + "/sys/devices/" + interface.bus + "/" + interface.port;
}

std::string sysfs_interface_dir(const std::string& root, const SysfsInterface& interface) {
  return sysfs_device_dir(root, interface) + "/" + interface.interface_name;
}

std::string sysfs_class_entry(const std::string& root, const SysfsInterface& interface) {
  return root + "/sys/class/usbmisc/" + interface.lp_name;
}

std::string sysfs_node(const std::string& root, const SysfsInterface& interface) {
  return root + "/dev/usb/" + interface.lp_name;
}

bool add_sysfs_interface(const std::string& root, const SysfsInterface& interface,
                         SysfsEntries* made, std::string* error, bool reuse_folders) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const std::string device_dir = sysfs_device_dir(root, interface);
  const std::string interface_dir = sysfs_interface_dir(root, interface);
  const std::string class_entry = sysfs_class_entry(root, interface);
  // Each folder is made before what goes into it, so the reversed list empties a folder before its
  // rmdir(). Reuse covers folders only: an attribute file already there still fails.
  if (!make_folders(parent_of(device_dir), made, error) ||
      !make_folder(device_dir, reuse_folders, made, error) ||
      !make_files(device_dir, interface.device_attributes, made, error) ||
      !make_folder(interface_dir, reuse_folders, made, error) ||
      !make_files(interface_dir, interface.interface_attributes, made, error) ||
      !make_folders(parent_of(class_entry), made, error) ||
      !make_folder(class_entry, reuse_folders, made, error)) {
    return false;
  }
  // A given device_link wins over absolute_link. In the relative form the 5 skips "/sys/", and
  // three steps up from lp0 lead through usbmisc and class to sys, giving
  // ../../../devices/usb1/1-1/1-1:1.0 for the default names.
  std::string link = interface.device_link;
  if (link.empty() && interface.absolute_link) link = interface_dir;
  // Relative the way sysfs writes it: from class/usbmisc/lpN up to sys/.
  if (link.empty()) link = "../../../" + interface_dir.substr(root.size() + 5);
  if (!make_link(link, class_entry + "/device", made, error)) return false;
  if (interface.uevent && !make_file(class_entry + "/uevent", *interface.uevent, made, error)) {
    return false;
  }
  // The node's folder is there even without the node, as udev keeps it.
  const std::string node = sysfs_node(root, interface);
  if (!make_folders(parent_of(node), made, error)) return false;
  return interface.node_target.empty() || make_link(interface.node_target, node, made, error);
}

void remove_sysfs_entries(SysfsEntries& made) {
  // Newest first: files before their folders.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (it->directory) {
      rmdir(it->path.c_str());  // left in place if someone else put files in it
    } else {
      // Takes away a link itself, not what it leads to. Failures here and in rmdir() are ignored,
      // so one stuck entry does not keep the others.
      unlink(it->path.c_str());
    }
  }
  made.clear();
}

}  // namespace qv::sim
