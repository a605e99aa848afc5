#include "sim/linux/gadget_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace qv::sim {
namespace {

// The gadget hands over at most one USB transfer per read; a few of them fit.
constexpr std::size_t kReadBufferSize = std::size_t{64} * 1024;

// A node that refuses to open while the controller says "configured" is
// tried again after these pauses, doubling from the first to the last: the
// refusal seen after a plug lasts a moment, and a longer one costs no more
// than an open() every 200 ms.
constexpr std::chrono::milliseconds kFirstRetry{10};
constexpr std::chrono::milliseconds kLastRetry{200};

std::chrono::milliseconds next_retry(std::chrono::milliseconds pause) {
  return std::min(pause * 2, kLastRetry);
}

// The first line of a small file, without its line end; empty on failure.
std::string first_line(int fd) {
  char text[64];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::string();
  std::string line(text, static_cast<std::size_t>(n));
  return line.substr(0, line.find('\n'));
}

// The device controller the gadget is bound to: the name in its configfs UDC
// file, or the only controller there is.
std::string controller_name(const std::string& udc_file) {
  if (!udc_file.empty()) {
    const int fd = open(udc_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string name = first_line(fd);
    close(fd);
    return name;
  }
  std::string only;
  DIR* dir = opendir("/sys/class/udc");
  if (dir == nullptr) return only;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    only = entry->d_name;
    ++count;
  }
  closedir(dir);
  return count == 1 ? only : std::string();
}

// Opens the controller's state attribute and reads it once, which arms the
// notification poll() waits for (POLLPRI). -1 when there is none.
int open_controller_state(const std::string& udc_file) {
  const std::string name = controller_name(udc_file);
  if (name.empty() || name.find('/') != std::string::npos) return -1;
  const int fd = open(("/sys/class/udc/" + name + "/state").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) first_line(fd);
  return fd;
}

int open_node(const std::string& node, int flags) {
  return open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
}

// What a gadget node says for a moment after the host configured the
// device: ENODEV until the function has its interface (measured), ENXIO
// while the node has no device behind it.
bool refuses_for_now(int error) { return error == ENODEV || error == ENXIO; }

void pause_for(std::chrono::milliseconds pause) {
  struct timespec left = {static_cast<time_t>(pause.count() / 1000),
                          static_cast<long>(pause.count() % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

GadgetDevice::GadgetDevice(Options options)
    : ExchangeLoop(std::move(options), *this, kReadBufferSize) {}

GadgetDevice::~GadgetDevice() { stop(); }

bool GadgetDevice::start(const std::string& node, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (refuse_start(node, "no gadget node given", error)) return false;
  const int state_fd = open_state();
  const int fd = open_node_at_start(node, state_fd, error);
  if (fd < 0) {
    if (state_fd >= 0) close(state_fd);
    return false;
  }
  return serve_descriptor(fd, node, state_fd, error);
}

bool GadgetDevice::start_fd(int fd, std::string* error) {
  std::string ignored;
  return serve_descriptor(fd, std::string(), -1, error == nullptr ? &ignored : error);
}

void GadgetDevice::watch_stand_in_controller(const std::string& state_file, int changes) {
  stand_in_state_ = state_file;
  stand_in_changes_ = changes;
}

int GadgetDevice::open_state() const {
  if (stand_in_state_.empty()) return open_controller_state(options().udc);
  return open(stand_in_state_.c_str(), O_RDONLY | O_CLOEXEC);
}

// Started just after a plug, as a test bench does, the node may refuse for
// a moment although the controller says "configured": tried again then,
// within a bound, since nothing can stop a start() under way. Any other
// answer, or a controller that is not configured, ends it at once.
int GadgetDevice::open_node_at_start(const std::string& node, int state_fd,
                                     std::string* error) const {
  auto waited = std::chrono::milliseconds::zero();
  auto pause = kFirstRetry;
  while (true) {
    const int fd = open_node(node, 0);
    if (fd >= 0) return fd;
    const int failure = errno;
    const bool configured =
        refuses_for_now(failure) && state_fd >= 0 && first_line(state_fd) == "configured";
    if (!configured || waited >= kStartPatience) {
      *error = errno_text("cannot open", node, failure);
      if (configured) {
        *error += " (the controller says configured, but the node did not open for " +
                  std::to_string(kStartPatience.count() / 1000) + " s)";
      } else if (failure == ENODEV) {
        *error += " (is the gadget bound to a controller and a host?)";
      }
      return -1;
    }
    pause_for(pause);
    waited += pause;
    pause = next_retry(pause);
  }
}

bool GadgetDevice::serve_descriptor(int fd, const std::string& node, int state_fd,
                                    std::string* error) {
  if (running()) {
    close(fd);
    if (state_fd >= 0) close(state_fd);
    *error = "the device is already running";
    return false;
  }
  stop();  // a second start after stop() begins from nothing
  node_path_ = node;
  link_fd_ = fd;
  state_fd_ = state_fd;
  const bool stand_in = state_fd >= 0 && !stand_in_state_.empty();
  change_fd_ = stand_in ? stand_in_changes_ : state_fd;
  change_events_ = stand_in ? POLLIN : POLLPRI;
  reopen_at_once_ = false;
  disconnected_ = false;

  if (!make_link_nonblocking()) {
    *error = errno_text("cannot configure the gadget node", "", errno);
    close_fds();
    return false;
  }
  if (open_record(error) != 0 || !open_wake(error)) {
    close_fds();
    return false;
  }
  if (!start_loop(error)) {
    close_fds();
    return false;
  }
  return true;
}

void GadgetDevice::stop() {
  stop_loop();
  close_fds();
}

void GadgetDevice::close_fds() {
  close_fd(&link_fd_);
  close_wake();
  close_record();
  close_fd(&state_fd_);
  change_fd_ = -1;
}

bool GadgetDevice::configured_now() {
  if (change_fd_ != state_fd_) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t ignored = ::read(change_fd_, &count, sizeof count);
  }
  return reads_configured();
}

bool GadgetDevice::reads_configured() const { return first_line(state_fd_) == "configured"; }

bool GadgetDevice::reopen_node() {
  link_fd_ = open_node(node_path_, O_NONBLOCK);
  disconnected_ = link_fd_ < 0;
  return link_fd_ >= 0;
}

// Opened again when the controller's state changes to configured: the host
// may have enumerated the device again, which leaves a descriptor from
// before deaf (or hung up, when the host took the configuration away
// first); also after a plain suspend and resume, where that costs nothing.
// A node that does not open yet (ENODEV for a moment after a plug) is tried
// again, each pause twice the last up to kLastRetry, for as long as the
// controller stays configured: the next change of state may never come.
Transport::Link GadgetDevice::connect() {
  if (link_fd_ >= 0) return Link::kUp;
  if (!can_wait_for_host()) return Link::kGone;
  // read() found the controller configured just now.
  bool configured = reopen_at_once_;
  reopen_at_once_ = false;
  auto pause = kFirstRetry;
  while (true) {
    if (configured && reopen_node()) return Link::kUp;
    struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {change_fd_, change_events_, 0}};
    const int ready = poll(fds, 2, configured ? static_cast<int>(pause.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Link::kStopped;
    }
    if (fds[0].revents != 0) return Link::kStopped;
    if (fds[1].revents != 0) {
      // A new configuration begins its tries afresh.
      configured = configured_now();
      pause = kFirstRetry;
    } else if (configured) {
      configured = reads_configured();
      pause = next_retry(pause);
    }
  }
}

Transport::Read GadgetDevice::read(std::uint8_t* data, std::size_t size,
                                   std::optional<Clock::time_point> until, std::size_t* got) {
  // A negative descriptor is left out: a stream that is no gadget node has
  // no controller to watch.
  struct pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                          {link_fd_, POLLIN, 0},
                          {node_path_.empty() ? -1 : change_fd_, change_events_, 0}};
  if (poll(fds, 3, timeout_ms(until)) < 0) return errno == EINTR ? Read::kNothing : Read::kStopped;
  if (fds[0].revents != 0) return Read::kStopped;
  if (fds[2].revents != 0 && configured_now()) {
    reopen_at_once_ = true;
    return Read::kRenewed;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    const ssize_t n = ::read(link_fd_, data, size);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Read::kBytes;
    }
    // End of stream, or ENODEV/EIO from a gadget whose link went down.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Read::kLinkLost;
    return Read::kNothing;
  }
  if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Read::kLinkLost;
  return Read::kNothing;
}

void GadgetDevice::hang_up() {
  disconnected_ = true;
  close_fd(&link_fd_);
}

void GadgetDevice::withdraw() {
  if (options().udc.empty()) return;
  // As `echo "" > UDC`. A write that fails leaves only the node closed by
  // unplug().
  const int fd = open(options().udc.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, "\n", 1);
    close(fd);
  }
}

void GadgetDevice::unplug() {
  // Closed at once: a descriptor held across an unplug and a later re-plug
  // is what the gadget driver handles worst.
  close_fd(&link_fd_);
}

}  // namespace qv::sim
