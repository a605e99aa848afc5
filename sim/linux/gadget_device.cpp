#include "sim/linux/gadget_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace qv::sim {
namespace {

// The gadget hands over at most one USB transfer per read; a few of them fit.
constexpr std::size_t kReadBufferSize = std::size_t{64} * 1024;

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

}  // namespace

GadgetDevice::GadgetDevice(Options options)
    : ExchangeLoop(std::move(options), *this, kReadBufferSize) {}

GadgetDevice::~GadgetDevice() { stop(); }

bool GadgetDevice::start(const std::string& node, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (refuse_start(node, "no gadget node given", error)) return false;
  const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno_text("cannot open", node, errno);
    if (errno == ENODEV) *error += " (is the gadget bound to a controller and a host?)";
    return false;
  }
  return serve_descriptor(fd, node, error);
}

bool GadgetDevice::start_fd(int fd, std::string* error) {
  std::string ignored;
  return serve_descriptor(fd, std::string(), error == nullptr ? &ignored : error);
}

bool GadgetDevice::serve_descriptor(int fd, const std::string& node, std::string* error) {
  if (running()) {
    close(fd);
    *error = "the device is already running";
    return false;
  }
  stop();  // a second start after stop() begins from nothing
  node_path_ = node;
  link_fd_ = fd;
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
  state_fd_ = open_controller_state(options().udc);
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
}

bool GadgetDevice::configured_now() { return first_line(state_fd_) == "configured"; }

void GadgetDevice::reopen_node() {
  link_fd_ = open(node_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  disconnected_ = link_fd_ < 0;
}

// Opened again when the controller's state changes to configured: the host
// may have enumerated the device again, which leaves a descriptor from
// before deaf (or hung up, when the host took the configuration away
// first); also after a plain suspend and resume, where that costs nothing.
// A node that does not open yet is tried at the next change.
Transport::Link GadgetDevice::connect() {
  if (link_fd_ >= 0) return Link::kUp;
  if (reopen_at_once_) {
    reopen_at_once_ = false;
    reopen_node();
    if (link_fd_ >= 0) return Link::kUp;
  }
  if (!can_wait_for_host()) return Link::kGone;
  struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {state_fd_, POLLPRI, 0}};
  while (true) {
    fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Link::kStopped;
    }
    if (fds[0].revents != 0) return Link::kStopped;
    if (fds[1].revents == 0 || !configured_now()) continue;
    reopen_node();
    if (link_fd_ >= 0) return Link::kUp;
  }
}

Transport::Read GadgetDevice::read(std::uint8_t* data, std::size_t size,
                                   std::optional<Clock::time_point> until, std::size_t* got) {
  // A negative descriptor is left out: a stream that is no gadget node has
  // no controller to watch.
  struct pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                          {link_fd_, POLLIN, 0},
                          {node_path_.empty() ? -1 : state_fd_, POLLPRI, 0}};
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

void GadgetDevice::unplug() {
  if (!options().udc.empty()) {
    // As `echo "" > UDC`: the gadget leaves its controller and the host sees
    // the device go. A write that fails leaves only the node closed below.
    const int fd = open(options().udc.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t ignored = ::write(fd, "\n", 1);
      close(fd);
    }
  }
  // Closed at once: a descriptor held across an unplug and a later re-plug
  // is what the gadget driver handles worst.
  close_fd(&link_fd_);
}

}  // namespace qv::sim
