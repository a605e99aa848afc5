// Real stand-ins for what the Linux backend talks to: a temporary directory
// holding a fake sysfs/dev tree, and a pseudo-terminal whose slave plays the
// usblp node.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "sim/linux/sysfs_tree.h"
#include "tests/support/temp_dir.h"
#include "usb/device_contract.h"

namespace qv::os::testing {

// Long enough for a loaded two-core machine; only reached when something hangs.
constexpr std::uint32_t kPatienceMs = 10000;

inline constexpr const Guid& kPrinterClass = usb::kPrinterInterfaceClass;
inline constexpr const char* kPrinterClassText = usb::kPrinterInterfaceClassText;

// The plug the enumeration gives a USB device: its bus and address, and the
// inode of the directory it has for this attachment.
inline std::string plug_of(const std::string& bus_address, const std::string& device_dir) {
  struct stat info {};
  if (::stat(device_dir.c_str(), &info) != 0) return "(no " + device_dir + ")";
  return bus_address + ":" + std::to_string(static_cast<unsigned long long>(info.st_ino));
}

inline void remove_tree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names) remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

inline void make_dirs(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using qv::test::TempDir;

// One USB printer-class interface as sysfs shows it.
struct FakeInterface {
  std::string lp_name = "lp0";
  std::string port = "1-2";  // the USB device directory's name
  std::string vendor = "0525\n";
  std::string product = "a701\n";
  bool has_serial = true;
  std::string serial = "SIM0001\n";
  std::string num_interfaces = " 1\n";
  std::string interface_number = "00\n";
  // The USB device's bus and address, as every USB device has them; empty:
  // left out, as on a device half set up or taken down.
  std::string busnum = "1\n";
  std::string devnum = "2\n";
  // The device's bus speed in Mb/s ("12\n", "480\n"); empty: left out.
  std::string speed;
  bool absolute_link = false;
  bool write_uevent = true;
  // Another interface of the device already added on `port`: the device's
  // folder and attributes are that one's.
  bool same_device = false;
};

// A device tree below a temporary root, and backends made to look in it.
class FakeDeviceRoot {
 public:
  FakeDeviceRoot() {
    make_dirs(class_dir());
    make_dirs(root() + "/dev/usb");
  }
  FakeDeviceRoot(const FakeDeviceRoot&) = delete;
  FakeDeviceRoot& operator=(const FakeDeviceRoot&) = delete;

  // The platform's backend, looking for printers in this tree.
  std::unique_ptr<Backend> make_backend() const {
    return make_native_backend({kPrinterClass, usb::kPipeName, root(), {}});
  }

  const std::string& root() const { return dir_.path(); }
  std::string class_dir() const { return root() + "/sys/class/usbmisc"; }
  std::string device_dir(const FakeInterface& i) const {
    return root() + "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + i.port;
  }
  std::string interface_dir(const FakeInterface& i) const {
    return device_dir(i) + "/" + i.port + ":1." + std::to_string(std::stoi(i.interface_number));
  }
  std::string node(const FakeInterface& i) const { return root() + "/dev/usb/" + i.lp_name; }

  // Writes the sysfs entries; the node itself is the caller's business.
  void add(const FakeInterface& i) const {
    qv::sim::SysfsInterface entry;
    entry.lp_name = i.lp_name;
    entry.bus = "pci0000:00/0000:00:14.0/usb1";
    entry.port = i.port;
    entry.interface_name = i.port + ":1." + std::to_string(std::stoi(i.interface_number));
    if (!i.vendor.empty()) entry.device_attributes.set("idVendor", i.vendor);
    if (!i.product.empty()) entry.device_attributes.set("idProduct", i.product);
    if (i.has_serial) entry.device_attributes.set("serial", i.serial);
    entry.device_attributes.set("bNumInterfaces", i.num_interfaces);
    if (!i.busnum.empty()) entry.device_attributes.set("busnum", i.busnum);
    if (!i.devnum.empty()) entry.device_attributes.set("devnum", i.devnum);
    if (!i.speed.empty()) entry.device_attributes.set("speed", i.speed);
    if (i.same_device) entry.device_attributes = qv::sim::SysfsAttributes();
    entry.interface_attributes.set("bInterfaceNumber", i.interface_number);
    entry.absolute_link = i.absolute_link;
    if (i.write_uevent) entry.uevent = "MAJOR=180\nMINOR=0\nDEVNAME=usb/" + i.lp_name + "\n";
    std::string error;
    if (!qv::sim::add_sysfs_interface(root(), entry, nullptr, &error, i.same_device)) {
      throw std::runtime_error("fake sysfs tree: " + error);
    }
  }

  // A plain file as the node, enough for opening it.
  void add_with_file_node(const FakeInterface& i) const {
    add(i);
    write_text(node(i), "");
  }

 private:
  TempDir dir_;
};

inline std::string expected_path(const std::string& vid_pid_mi, const std::string& instance) {
  return "\\\\?\\usb#" + vid_pid_mi + "#" + instance + "#" + kPrinterClassText;
}

// Every interface path the backend lists now, in its order.
inline std::vector<std::string> enumerate(Backend& b, const Guid& guid = kPrinterClass) {
  std::vector<std::string> paths;
  const Handle set = b.get_class_devs(guid, kDigcfPresent | kDigcfDeviceInterface);
  if (set == kInvalidHandle) return paths;
  for (std::uint32_t index = 0;; ++index) {
    DeviceInterfaceData data;
    if (!b.enum_device_interfaces(set, guid, index, &data)) break;
    std::uint32_t needed = 0;
    b.get_device_interface_detail(set, &data, nullptr, 0, &needed);
    std::vector<std::uint64_t> storage((needed + 7) / 8 + 1);
    auto* detail = reinterpret_cast<DeviceInterfaceDetail*>(storage.data());
    detail->size = sizeof(DeviceInterfaceDetail);
    if (b.get_device_interface_detail(set, &data, detail, needed, nullptr)) {
      paths.emplace_back(detail->device_path);
    }
  }
  b.destroy_device_info_list(set);
  return paths;
}

// A pseudo-terminal in raw mode on both ends. The slave stays open here too,
// as the simulator keeps it, so the master does not see hang-ups between
// clients.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_path_ = name;
    keep_slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    raw(master_);
    raw(keep_slave_);
  }
  ~Pty() {
    close_master();
    if (keep_slave_ >= 0) close(keep_slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && keep_slave_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  void close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  bool send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The terminal hands bytes on to the slave side in the background; true
  // once they are there to be read.
  bool slave_has_input() const {
    pollfd p{keep_slave_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(kPatienceMs)) == 1 && (p.revents & POLLIN) != 0;
  }

  // Up to `count` bytes, waiting at most kPatienceMs for each piece.
  std::string receive(std::size_t count) const {
    std::string got;
    std::vector<char> buffer(64 * 1024);
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(kPatienceMs));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = read(master_, buffer.data(), std::min(buffer.size(), count - got.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  static void raw(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) return;
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
  }

  int master_ = -1;
  int keep_slave_ = -1;
  std::string slave_path_;
};

// Runs `rescue` if still armed after kPatienceMs: a test of "does not hang"
// waits without a time-out of its own, and a hang becomes a failure that ends.
class Watchdog {
 public:
  explicit Watchdog(std::function<void()> rescue)
      : thread_([this, rescue = std::move(rescue)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                 [this] { return disarmed_; })) {
            fired_ = true;
            rescue();
          }
        }) {}
  ~Watchdog() {
    disarm();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // True when it had to step in.
  bool disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
    changed_.notify_all();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace qv::os::testing
