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
// each time the gadget is configured again. Just after that the node may
// still refuse to open for a moment (ENODEV), so it is tried again, more and
// more slowly, for as long as the controller says "configured".
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/exchange_loop.h"
#include "sim/linux/fd_transport.h"
#include "sim/options.h"

namespace qv::sim {

class GadgetDevice final : private FdTransport, public ExchangeLoop {
 public:
  explicit GadgetDevice(Options options);
  ~GadgetDevice() override;
  GadgetDevice(const GadgetDevice&) = delete;
  GadgetDevice& operator=(const GadgetDevice&) = delete;

  // Opens the gadget node and starts serving. On failure `error` says why.
  // A node that has no device behind it yet while the controller says
  // "configured" is tried again for up to kStartPatience.
  bool start(const std::string& node, std::string* error);
  // Serves an already open descriptor (taken over, closed by stop()): any
  // stream that behaves like the node, such as one end of a socket pair.
  bool start_fd(int fd, std::string* error);
  // Stops serving and closes the node. Safe to call twice.
  void stop();

  // True while the host side is away (the link was unplugged by someone
  // else, the host took the configuration away, or the stream's other end
  // closed): the node is closed then, so a later re-plug never meets a
  // descriptor from before it. A gadget node is opened again, and this
  // turns false, once the host configures the device anew.
  bool disconnected() const { return disconnected_.load(); }

  // For tests, before start(): the controller's state is read from
  // `state_file` instead of sysfs, and a count added to `changes` (a
  // non-blocking eventfd that stays the caller's) stands for the notice of
  // a change, which sysfs gives as POLLPRI on the state attribute itself.
  void watch_stand_in_controller(const std::string& state_file, int changes);

  // How long start() keeps trying a node that refuses to open while the
  // controller says "configured".
  static constexpr std::chrono::milliseconds kStartPatience{5000};

 private:
  // `node`: the node's path, to open it again after a new enumeration;
  // empty for a stream that is no gadget node. `state_fd`: the controller's
  // state (see open_state()), taken over; -1 for none.
  bool serve_descriptor(int fd, const std::string& node, int state_fd, std::string* error);
  // The controller's state attribute, or the tests' stand-in; -1 when there
  // is none.
  int open_state() const;
  // Opens `node` for start(), trying again while it only refuses for the
  // moment; -1 with `error` set when it does not open.
  int open_node_at_start(const std::string& node, int state_fd, std::string* error) const;
  // A gadget node whose controller's state is watched is opened again when
  // the host configures the device anew; anything else ends with its link.
  bool can_wait_for_host() const { return !node_path_.empty() && state_fd_ >= 0; }
  // Takes the notice of a change to the controller's state, then says
  // whether it is configured now; reading it arms the next notice.
  bool configured_now();
  // True while the controller says "configured".
  bool reads_configured() const;
  // True when the node opened.
  bool reopen_node();
  void close_fds();

  // The transport.
  Link connect() override;
  Read read(std::uint8_t* data, std::size_t size, std::optional<Clock::time_point> until,
            std::size_t* got) override;
  // The host side hung up: the node is closed at once, since a descriptor
  // held across an unplug and a later re-plug is what the gadget driver
  // handles worst.
  void hang_up() override;
  // The gadget cannot say when the host took a reply without a wait that a
  // host that never reads would make endless.
  bool replies_may_be_unread() override { return true; }
  // The gadget leaves its controller (--udc): the host sees the device go.
  // Done before the device counts as vanished, so whoever sees the flag
  // finds the controller let go.
  void withdraw() override;
  void unplug() override;

  std::string node_path_;
  // The controller's state attribute (/sys/class/udc/NAME/state); -1 when
  // the controller is not known (a stream that is not a gadget node).
  int state_fd_ = -1;
  // What poll() watches for a change of that state: the attribute itself
  // for POLLPRI, or the tests' eventfd for POLLIN (not ours to close).
  int change_fd_ = -1;
  short change_events_ = POLLPRI;
  // The tests' stand-in for the controller; empty for sysfs.
  std::string stand_in_state_;
  int stand_in_changes_ = -1;
  // The host configured the device anew while the node was open: the next
  // connect() opens it again at once.
  bool reopen_at_once_ = false;
  std::atomic<bool> disconnected_{false};
};

}  // namespace qv::sim
