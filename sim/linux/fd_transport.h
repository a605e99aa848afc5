// What the Linux transports share: a link on one non-blocking descriptor (a
// pseudo-terminal's master, a printer gadget's node) whose every wait an
// eventfd cuts short when the device is told to stop, and the small
// descriptor helpers around it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/exchange_loop.h"

namespace qv::sim {

// "WHAT PATH: the system's words for `error`"; PATH may be empty.
std::string errno_text(const std::string& what, const std::string& path, int error);

// Closes *fd if open and marks it closed.
void close_fd(int* fd);

class FdTransport : public Transport {
 public:
  std::size_t read_waiting(std::uint8_t* data, std::size_t size) override;
  Write write(std::string_view data) override;
  // To the nanosecond rather than the millisecond, so a paced device loses
  // no rate to rounding.
  bool wait_until(Clock::time_point until) override;
  void wake() override;

 protected:
  // Makes the stop wake-up; false with `error` set when it cannot be made.
  bool open_wake(std::string* error);
  // Makes `link_fd_` non-blocking, so that a host that stops reading can
  // never wedge a stop. False, with errno set, when it cannot be done.
  bool make_link_nonblocking();
  void close_wake() { close_fd(&wake_fd_); }
  // A poll() time-out for `until`: rounded up, so the wake-up is never early
  // and never a busy loop; -1 for none.
  static int timeout_ms(std::optional<Clock::time_point> until);

  int link_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace qv::sim
