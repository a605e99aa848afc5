#include "sim/linux/gadget_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "sim/linux/wake_wait.h"

namespace qv::sim {
namespace {

// The gadget hands over at most one USB transfer per read; a few of them fit.
constexpr std::size_t kReadBufferSize = std::size_t{64} * 1024;
// How long a device about to unplug itself leaves replies it has just sent
// for the host to collect. The gadget cannot say when the host took them
// without a wait that a host that never reads would make endless.
constexpr unsigned kReplyGraceMs = 1000;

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
    : options_(std::move(options)),
      model_(DeviceModel::Settings{options_.interval, options_.reply, options_.silent}),
      rate_(options_.rate) {}

GadgetDevice::~GadgetDevice() { stop(); }

bool GadgetDevice::start(const std::string& node, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (running()) {
    *error = "the device is already running";
    return false;
  }
  if (node.empty()) {
    *error = "no gadget node given";
    return false;
  }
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
  node_fd_ = fd;
  vanished_ = false;
  disconnected_ = false;
  pending_.clear();

  // Non-blocking so a host that stops reading can never wedge stop().
  const int flags = fcntl(node_fd_, F_GETFL);
  if (flags < 0 || fcntl(node_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = errno_text("cannot configure the gadget node", "", errno);
    close_fds();
    return false;
  }
  if (!options_.record.empty()) {
    record_fd_ = open(options_.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (record_fd_ < 0) {
      *error = errno_text("cannot open", options_.record, errno);
      close_fds();
      return false;
    }
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    *error = errno_text("cannot make an event", "", errno);
    close_fds();
    return false;
  }
  state_fd_ = open_controller_state(options_.udc);
  buffer_.resize(kReadBufferSize);
  replies_.reserve(16);
  try {
    thread_ = std::thread(&GadgetDevice::serve, this);
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the serving thread: ") + e.what();
    close_fds();
    return false;
  }
  return true;
}

void GadgetDevice::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; failure would only mean
    // the counter is already saturated, which wakes the thread just as well.
    [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  close_fds();
}

void GadgetDevice::close_fds() {
  close_fd(&node_fd_);
  close_fd(&wake_fd_);
  close_fd(&record_fd_);
  close_fd(&state_fd_);
}

int GadgetDevice::next_timeout_ms() const {
  if (pending_.empty()) return -1;
  const auto left = pending_.front().due - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so the wake-up is never early and never a busy loop.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void GadgetDevice::serve() {
  struct pollfd fds[3];
  fds[0].fd = wake_fd_;
  fds[0].events = POLLIN;
  fds[2].fd = node_path_.empty() ? -1 : state_fd_;  // a negative fd is left out
  fds[2].events = POLLPRI;
  while (true) {
    fds[1].fd = node_fd_;
    fds[1].events = POLLIN;
    for (pollfd& entry : fds) entry.revents = 0;
    if (poll(fds, 3, next_timeout_ms()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      take_what_was_sent();
      return;
    }
    if (fds[2].revents != 0) configured_again();
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t got = read(node_fd_, buffer_.data(), rate_.read_size(buffer_.size()));
      if (got > 0) {
        // At --rate the gadget's buffers fill while the device holds these
        // bytes, and the host's transfers wait, as on a slower link.
        const auto due = rate_.taken(static_cast<std::size_t>(got), Clock::now());
        if (!wait_until_unless_woken(wake_fd_, due)) {
          // Told to stop: the host counts these bytes as sent.
          if (take(static_cast<std::size_t>(got))) take_what_was_sent();
          return;
        }
        if (!take(static_cast<std::size_t>(got))) return;
        if (options_.read_pause_ms && !pause(*options_.read_pause_ms)) return;
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of stream, or ENODEV/EIO from a gadget whose link went down.
        link_lost();
        if (!can_wait_for_host()) return;
      }
    } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      link_lost();
      if (!can_wait_for_host()) return;
    }
    if (!send_due_replies() && !(disconnected_ && can_wait_for_host())) return;
  }
}

void GadgetDevice::link_lost() {
  disconnected_ = true;
  close_fd(&node_fd_);
  // Replies owed to an exchange the host has given up with the link.
  pending_.clear();
}

// The controller's state changed. Configured now: the host may have
// enumerated the device again, which leaves a descriptor from before deaf
// (or hung up, when the host took the configuration away first), so the
// node is opened afresh; also after a plain suspend and resume, where that
// costs nothing. A node that does not open yet is tried at the next change.
void GadgetDevice::configured_again() {
  if (first_line(state_fd_) != "configured") return;
  if (node_fd_ >= 0) {
    // What the host sent before is in the gadget's buffers: take it first.
    take_what_was_sent();
    close_fd(&node_fd_);
  }
  pending_.clear();
  node_fd_ = open(node_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  disconnected_ = node_fd_ < 0;
}

void GadgetDevice::take_what_was_sent() {
  // Told to stop: the host's transfers that completed are the device's, in
  // the gadget's buffers, and the host counted them as sent; they belong in
  // the record. Replies to them are not waited for: the wake-up that asked
  // for the stop ends any wait for room.
  while (node_fd_ >= 0) {
    const ssize_t got = read(node_fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      if (!take(static_cast<std::size_t>(got))) return;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

bool GadgetDevice::take(std::size_t size) {
  bool vanishing = false;
  if (options_.vanish_after) {
    const std::uint64_t left = *options_.vanish_after - model_.bytes_received();
    if (size >= left) {
      // Bytes after the limit were never received by the device.
      size = static_cast<std::size_t>(left);
      vanishing = true;
    }
  }
  if (record_fd_ >= 0) {
    // Straight to the file, unbuffered: a device stopped by a signal has
    // recorded everything it took.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(record_fd_, buffer_.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The record is a test aid; a full disk must not take the device down.
        close_fd(&record_fd_);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  replies_.clear();
  model_.feed(buffer_.data(), size, replies_);
  const auto due = Clock::now() + std::chrono::milliseconds(options_.reply_delay_ms);
  for (std::string& reply : replies_) pending_.push_back({due, std::move(reply)});
  if (vanishing) {
    // Replies already due go out first; later ones die with the device.
    const bool any_due = !pending_.empty() && pending_.front().due <= Clock::now();
    if (!send_due_replies()) return false;
    pending_.clear();
    vanish(any_due);
    return false;
  }
  return true;
}

bool GadgetDevice::send_due_replies() {
  while (!pending_.empty() && pending_.front().due <= Clock::now()) {
    const std::string reply = std::move(pending_.front().bytes);
    pending_.pop_front();
    if (!send_reply(reply)) return false;
  }
  return true;
}

bool GadgetDevice::send_reply(const std::string& reply) {
  // Each write is one transfer to the host, so a reply in pieces reaches the
  // host's reads in those pieces.
  const std::vector<std::string_view> pieces = reply_pieces(reply, options_);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !pause(options_.chunk_pause_ms)) return false;
    if (!write_all(pieces[i].data(), pieces[i].size())) return false;
  }
  return true;
}

bool GadgetDevice::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(node_fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      link_lost();
      return false;
    }
    // Every transfer buffer is taken by a host that is not reading: wait for
    // one, or for stop().
    struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {node_fd_, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLOUT) == 0) {
      link_lost();
      return false;
    }
  }
  return true;
}

bool GadgetDevice::pause(unsigned milliseconds) {
  struct pollfd wake = {wake_fd_, POLLIN, 0};
  while (true) {
    const int ready = poll(&wake, 1, static_cast<int>(milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    return ready == 0;
  }
}

void GadgetDevice::vanish(bool replies_sent) {
  if (replies_sent && !pause(kReplyGraceMs)) return;
  // Flagged before the unplug, so whoever sees the unplug sees the flag.
  vanished_ = true;
  if (!options_.udc.empty()) {
    // As `echo "" > UDC`: the gadget leaves its controller and the host sees
    // the device go. A write that fails leaves only the node closed below.
    const int fd = open(options_.udc.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t ignored = write(fd, "\n", 1);
      close(fd);
    }
  }
  // Closed at once: a descriptor held across an unplug and a later re-plug
  // is what the gadget driver handles worst.
  close_fd(&node_fd_);
}

}  // namespace qv::sim
