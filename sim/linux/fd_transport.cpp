#include "sim/linux/fd_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace qv::sim {

std::string errno_text(const std::string& what, const std::string& path, int error) {
  std::string text = what;
  if (!path.empty()) text += " " + path;
  text += ": ";
  text += strerror(error);
  return text;
}

void close_fd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

std::size_t FdTransport::read_waiting(std::uint8_t* data, std::size_t size) {
  // A non-blocking read that finds nothing first lets the kernel push
  // through what it holds, so EAGAIN means every byte sent was read.
  while (link_fd_ >= 0) {
    const ssize_t got = ::read(link_fd_, data, size);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return 0;
}

Transport::Write FdTransport::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(link_fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Write::kLinkLost;
    // The host is not reading: wait for room, or for the stop.
    struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {link_fd_, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return Write::kStopped;
    if (fds[0].revents != 0) return Write::kStopped;
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLOUT) == 0) {
      return Write::kLinkLost;
    }
  }
  return Write::kDone;
}

bool FdTransport::wait_until(Clock::time_point until) {
  while (true) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec timeout = {static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
    struct pollfd wake = {wake_fd_, POLLIN, 0};
    const int ready = ppoll(&wake, 1, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return false;
  }
}

void FdTransport::wake() {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes cannot be partial; failure would only mean
  // the counter is already saturated, which wakes the thread just as well.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

bool FdTransport::open_wake(std::string* error) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ >= 0) return true;
  *error = errno_text("cannot make an event", "", errno);
  return false;
}

bool FdTransport::make_link_nonblocking() {
  const int flags = fcntl(link_fd_, F_GETFL);
  return flags >= 0 && fcntl(link_fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

int FdTransport::timeout_ms(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  const auto left = *until - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace qv::sim
