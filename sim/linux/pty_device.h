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
// With --devices N, device P of them (counted from 0, its options made by
// device_options()) takes minor M+P on port 1-1 for the first and
// 1-(M+1+P) after; the first makes the tree's shared parts and the other
// vendors' printers, the rest add only their own entries, so the first
// starts before and stops after them (pty_device_set.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"
#include "sim/linux/sysfs_tree.h"
#include "sim/options.h"
#include "sim/rate_limit.h"

namespace qv::sim {

// The interfaces the simulated device's tree holds, lpMINOR on `port`: the
// device itself (vendor 0525, product a701, with `serial` or no serial
// attribute), and another vendor's printer. Their nodes are the caller's.
SysfsInterface simulated_printer(const std::string& port, unsigned minor,
                                 const std::optional<std::string>& serial);
SysfsInterface other_vendor_printer(const std::string& port, unsigned minor);

class PtyDevice {
 public:
  explicit PtyDevice(Options options);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // Builds the tree under `root_dir` (made if missing) and starts serving.
  // On failure nothing is left behind and `error` says why.
  bool start(const std::string& root_dir, std::string* error);
  // Stops serving and removes everything start() made. Safe to call twice.
  void stop();

  bool running() const { return thread_.joinable(); }
  // True once the device has disappeared after --vanish-after bytes. Replies
  // due to requests received before then are sent first, and the device waits
  // up to a second for the client to read them.
  bool vanished() const { return vanished_.load(); }

  // ROOT/dev/usb/lpN, and the pseudo-terminal it leads to.
  const std::string& node_path() const { return node_path_; }
  const std::string& terminal_path() const { return terminal_path_; }
  unsigned minor() const { return options_.others + options_.position; }

  Interval interval() const { return model_.interval(); }
  void set_interval(const Interval& interval) { model_.set_interval(interval); }
  std::uint64_t bytes_received() const { return model_.bytes_received(); }
  std::uint64_t data_bytes() const { return model_.data_bytes(); }
  std::uint64_t read_requests() const { return model_.read_requests(); }
  std::uint64_t write_requests() const { return model_.write_requests(); }

 private:
  bool make_usb_device(const std::string& port, unsigned minor, bool ours, std::string* error);
  bool open_terminal(std::string* error);
  void remove_entries(bool device_own_only);
  void close_fds();

  void serve();
  // Sends the replies whose --reply-delay is over; false to stop serving.
  bool send_due_replies();
  // Milliseconds until the next reply is due, -1 for none.
  int next_reply_timeout_ms() const;
  // Serves what is left in the terminal when asked to stop.
  void take_what_was_sent();
  bool serve_chunk(std::size_t size);
  bool send_reply(const std::string& reply);
  bool write_all(const char* data, std::size_t size);
  void top_up_end_of_file();
  bool pause(unsigned milliseconds);
  void await_replies_taken();
  void vanish();

  const Options options_;
  DeviceModel model_;
  RateLimit rate_;

  std::string root_;
  std::string node_path_;
  std::string terminal_path_;
  // What start() made: the device's own entries go away when it vanishes,
  // the rest (the root, the tree's fixed parts, other vendors' printers)
  // only on stop(). The device's own are always the newest.
  SysfsEntries shared_entries_;
  SysfsEntries own_entries_;

  int master_fd_ = -1;
  int slave_fd_ = -1;
  int wake_fd_ = -1;
  int record_fd_ = -1;

  std::thread thread_;
  std::atomic<bool> vanished_{false};
  std::vector<std::uint8_t> buffer_;
  std::vector<std::string> replies_;
  struct PendingReply {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::deque<PendingReply> pending_;
};

}  // namespace qv::sim
