// The simulated device on the device side of a real USB link: the Linux
// printer gadget's node (/dev/g_printer0), made through configfs on a board
// with a USB device port or on the dummy_hcd controller pair. The host sees a
// real printer-class interface with the gadget's vendor, product and serial;
// this class only plays the device's protocol on the node, with the same
// device model as the pseudo-terminal transport. The host's bytes are read
// from the node, the replies written to it.
//
// When the host enumerates the device again (a port reset, a driver change,
// a resume, a USB/IP attach), a descriptor opened before it receives nothing
// more, and no error says so. The device controller's state attribute in
// sysfs changes then, so the transport watches it and opens the node afresh
// each time the gadget is configured again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"
#include "sim/options.h"
#include "sim/rate_limit.h"

namespace qv::sim {

class GadgetDevice {
 public:
  explicit GadgetDevice(Options options);
  ~GadgetDevice();
  GadgetDevice(const GadgetDevice&) = delete;
  GadgetDevice& operator=(const GadgetDevice&) = delete;

  // Opens the gadget node and starts serving. On failure `error` says why.
  bool start(const std::string& node, std::string* error);
  // Serves an already open descriptor (taken over, closed by stop()): any
  // stream that behaves like the node, such as one end of a socket pair.
  bool start_fd(int fd, std::string* error);
  // Stops serving and closes the node. Safe to call twice.
  void stop();

  bool running() const { return thread_.joinable(); }
  // True once the device unplugged itself after --vanish-after bytes.
  bool vanished() const { return vanished_.load(); }
  // True while the host side is away (the link was unplugged by someone
  // else, the host took the configuration away, or the stream's other end
  // closed): the node is closed then, so a later re-plug never meets a
  // descriptor from before it. A gadget node is opened again, and this
  // turns false, once the host configures the device anew.
  bool disconnected() const { return disconnected_.load(); }

  Interval interval() const { return model_.interval(); }
  std::uint64_t bytes_received() const { return model_.bytes_received(); }
  std::uint64_t read_requests() const { return model_.read_requests(); }
  std::uint64_t write_requests() const { return model_.write_requests(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingReply {
    Clock::time_point due;
    std::string bytes;
  };

  // `node`: the node's path, to open it again after a new enumeration;
  // empty for a stream that is no gadget node.
  bool serve_descriptor(int fd, const std::string& node, std::string* error);
  void serve();
  void configured_again();
  // The host side hung up: the node is closed at once, since a descriptor
  // held across an unplug and a later re-plug is what the gadget driver
  // handles worst.
  void link_lost();
  // A gadget node whose controller's state is watched is opened again when
  // the host configures the device anew; anything else ends with its link.
  bool can_wait_for_host() const { return !node_path_.empty() && state_fd_ >= 0; }
  void take_what_was_sent();
  bool take(std::size_t size);
  bool send_due_replies();
  bool send_reply(const std::string& reply);
  bool write_all(const char* data, std::size_t size);
  bool pause(unsigned milliseconds);
  int next_timeout_ms() const;
  void vanish(bool replies_sent);
  void close_fds();

  const Options options_;
  DeviceModel model_;
  RateLimit rate_;

  std::string node_path_;
  int node_fd_ = -1;
  int wake_fd_ = -1;
  int record_fd_ = -1;
  // The controller's state attribute (/sys/class/udc/NAME/state); -1 when
  // the controller is not known (a stream that is not a gadget node).
  int state_fd_ = -1;

  std::thread thread_;
  std::atomic<bool> vanished_{false};
  std::atomic<bool> disconnected_{false};
  std::vector<std::uint8_t> buffer_;
  std::vector<std::string> replies_;
  std::deque<PendingReply> pending_;
};

}  // namespace qv::sim
