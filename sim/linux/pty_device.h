// The simulated device on Linux: a pseudo-terminal stands in for the usblp
// node, and a fake sysfs tree describes it the way the kernel would, so the
// system's own discovery and channel code run unchanged against it.
//
// Under ROOT it makes:
//   dev/usb/lpN                    symlink to the pseudo-terminal (/dev/pts/K)
//   sys/devices/usb1/1-1/          the USB device (idVendor, idProduct, serial...)
//   sys/devices/usb1/1-1/1-1:1.0/  its printer-class interface
//   sys/class/usbmisc/lpN/         device -> the interface (relative), uevent
// With --others M, ports 1-2 ... 1-(M+1) hold another vendor's printers on
// minors 0..M-1 (nodes lead to /dev/null), and the device takes minor M.
// Each start() is a new plug, as the kernel numbers one: the device's
// busnum and devnum differ from its last start's, from a simulator started
// again on the same root, and from the other devices of the process.
// With --devices N, device P of them (counted from 0, its options made by
// device_options()) takes minor M+P on port 1-1 for the first and
// 1-(M+1+P) after; the first makes the tree's shared parts and the other
// vendors' printers, the rest add only their own entries, so the first
// starts before and stops after them (pty_device_set.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/exchange_loop.h"
#include "sim/linux/fd_transport.h"
#include "sim/linux/sysfs_tree.h"
#include "sim/options.h"

namespace qv::sim {

// The interfaces the simulated device's tree holds, lpMINOR on `port`: the
// device itself (vendor 0525, product a701, with `serial` or no serial
// attribute), and another vendor's printer. Their nodes are the caller's.
SysfsInterface simulated_printer(const std::string& port, unsigned minor,
                                 const std::optional<std::string>& serial);
SysfsInterface other_vendor_printer(const std::string& port, unsigned minor);

// The pseudo-terminal transport: the device's node is a link to the
// terminal's slave, and the exchange loop talks through its master.
class PtyDevice final : private FdTransport, public ExchangeLoop {
 public:
  explicit PtyDevice(Options options);
  ~PtyDevice() override;
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // Builds the tree under `root_dir` (made if missing) and starts serving.
  // On failure nothing is left behind and `error` says why.
  bool start(const std::string& root_dir, std::string* error);
  // Stops serving and removes everything start() made. Safe to call twice.
  void stop();

  // ROOT/dev/usb/lpN, and the pseudo-terminal it leads to.
  const std::string& node_path() const { return node_path_; }
  const std::string& terminal_path() const { return terminal_path_; }
  unsigned minor() const { return options().others + options().position; }

 private:
  bool make_usb_device(const std::string& port, unsigned minor, bool ours, std::string* error);
  bool open_terminal(std::string* error);
  void remove_entries(bool device_own_only);
  void close_fds();
  void top_up_end_of_file();

  // The transport. The terminal is always there: clients come and go on
  // the slave side without the master seeing it.
  Link connect() override { return Link::kUp; }
  Read read(std::uint8_t* data, std::size_t size, std::optional<Clock::time_point> until,
            std::size_t* got) override;
  void hang_up() override {}
  bool replies_may_be_unread() override;
  void withdraw() override { remove_entries(true); }
  void unplug() override;

  std::string root_;
  std::string node_path_;
  std::string terminal_path_;
  // What start() made: the device's own entries go away when it vanishes,
  // the rest (the root, the tree's fixed parts, other vendors' printers)
  // only on stop(). The device's own are always the newest.
  SysfsEntries shared_entries_;
  SysfsEntries own_entries_;

  // Held open for the device's whole life, beside the master (link_fd_).
  int slave_fd_ = -1;
};

}  // namespace qv::sim
