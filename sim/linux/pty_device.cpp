#include "sim/linux/pty_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "sim/linux/wake_wait.h"

namespace qv::sim {
namespace {

// Big enough that a client's megabyte write drains in few reads.
constexpr std::size_t kReadBufferSize = std::size_t{256} * 1024;
// In zero-length mode the client's reads are fed end-of-file marks; a page of
// them per write keeps the terminal full without a write per read.
constexpr std::size_t kEndOfFileBlock = 4096;
constexpr char kEndOfFileChar = 0x04;
// How long a device about to vanish lets the client collect replies already
// sent; a client that reads later finds them gone, as after a real unplug.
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

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x\n", value & 0xFFFF);
  return text;
}

}  // namespace

PtyDevice::PtyDevice(Options options)
    : options_(std::move(options)),
      model_(DeviceModel::Settings{options_.interval, options_.reply, options_.silent}),
      rate_(options_.rate) {}

PtyDevice::~PtyDevice() { stop(); }

namespace {

SysfsInterface simulated_interface(const std::string& port, unsigned minor, bool ours,
                                   const std::optional<std::string>& serial) {
  const unsigned devnum = static_cast<unsigned>(port.size() > 2 ? std::stoul(port.substr(2)) : 1);
  SysfsInterface i;
  i.lp_name = "lp" + std::to_string(minor);
  i.port = port;
  i.interface_name = port + ":1.0";
  SysfsAttributes& device = i.device_attributes;
  device.set("idVendor", hex4(ours ? 0x0525 : 0x1234));
  device.set("idProduct", hex4(ours ? 0xa701 : 0x5678));
  device.set("bNumInterfaces", " 1\n");
  device.set("busnum", "1\n");
  device.set("devnum", std::to_string(devnum + 1) + "\n");
  device.set("devpath", port.substr(2) + "\n");
  device.set("manufacturer", ours ? "Quorvel\n" : "Other Maker\n");
  device.set("product", ours ? "Quorvel Interval Device\n" : "Other Printer\n");
  if (serial) device.set("serial", *serial + "\n");
  SysfsAttributes& interface = i.interface_attributes;
  interface.set("bInterfaceNumber", "00\n");
  interface.set("bInterfaceClass", "07\n");
  interface.set("bInterfaceSubClass", "01\n");
  interface.set("bInterfaceProtocol", "02\n");
  interface.set("ieee1284_id", ours ? "MFG:Quorvel;MDL:Interval Device;CLS:PRINTER;\n"
                                    : "MFG:Other;MDL:Printer;CLS:PRINTER;\n");
  i.uevent = "MAJOR=180\nMINOR=" + std::to_string(minor) + "\nDEVNAME=usb/" + i.lp_name + "\n";
  return i;
}

}  // namespace

SysfsInterface simulated_printer(const std::string& port, unsigned minor,
                                 const std::optional<std::string>& serial) {
  return simulated_interface(port, minor, true, serial);
}

SysfsInterface other_vendor_printer(const std::string& port, unsigned minor) {
  return simulated_interface(port, minor, false, "OTHER" + std::to_string(minor));
}

bool PtyDevice::make_usb_device(const std::string& port, unsigned minor, bool ours,
                                std::string* error) {
  SysfsInterface interface =
      ours ? simulated_printer(
                 port, minor,
                 options_.no_serial ? std::nullopt : std::optional<std::string>(options_.serial))
           : other_vendor_printer(port, minor);
  // Other vendors' nodes are never meant to be talked to; /dev/null makes a
  // stray open harmless.
  interface.node_target = ours ? terminal_path_ : "/dev/null";
  // Only the device's own entries vanish with it; other vendors' printers
  // may use folders that are already there, as the shared parts do.
  if (!add_sysfs_interface(root_, interface, ours ? &own_entries_ : &shared_entries_, error,
                           !ours)) {
    return false;
  }
  if (ours) node_path_ = sysfs_node(root_, interface);
  return true;
}

bool PtyDevice::open_terminal(std::string* error) {
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) {
    *error = errno_text("cannot open a pseudo-terminal", "", errno);
    return false;
  }
  char name[128];
  if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
      ptsname_r(master_fd_, name, sizeof name) != 0) {
    *error = errno_text("cannot unlock the pseudo-terminal", "", errno);
    return false;
  }
  terminal_path_ = name;
  // Held open for the device's whole life: with no slave open the master
  // reports hang-ups and read errors between clients.
  slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_fd_ < 0) {
    *error = errno_text("cannot open", terminal_path_, errno);
    return false;
  }
  // Raw both ways so every byte value passes unchanged. The master has no
  // settings of its own to change: on Linux they reach the slave's, and
  // would undo the line mode below.
  struct termios settings;
  if (tcgetattr(slave_fd_, &settings) != 0) {
    *error = errno_text("cannot read the settings of", terminal_path_, errno);
    return false;
  }
  cfmakeraw(&settings);
  if (options_.zero_length) {
    // A raw terminal cannot make read() return 0 while poll() says readable;
    // a line-mode terminal does that for every end-of-file mark it receives.
    // Only the client's reads are affected: its writes still pass raw.
    settings.c_lflag |= ICANON;
    settings.c_cc[VEOF] = kEndOfFileChar;
  }
  if (tcsetattr(slave_fd_, TCSANOW, &settings) != 0) {
    *error = errno_text("cannot set the settings of", terminal_path_, errno);
    return false;
  }
  // Non-blocking so a client that stops reading can never wedge stop().
  const int flags = fcntl(master_fd_, F_GETFL);
  if (flags < 0 || fcntl(master_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = errno_text("cannot configure", terminal_path_, errno);
    return false;
  }
  if (options_.mode && chmod(name, static_cast<mode_t>(*options_.mode)) != 0) {
    *error = errno_text("cannot set the permissions of", terminal_path_, errno);
    return false;
  }
  return true;
}

bool PtyDevice::start(const std::string& root_dir, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (running()) {
    *error = "the device is already running";
    return false;
  }
  if (root_dir.empty()) {
    *error = "no directory given";
    return false;
  }
  stop();  // a second start() after stop() begins from nothing
  vanished_ = false;
  pending_.clear();
  root_ = root_dir;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();

  auto fail = [this]() {
    close_fds();
    remove_entries(false);
    node_path_.clear();
    terminal_path_.clear();
    return false;
  };

  if (!options_.record.empty()) {
    record_fd_ = open(options_.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (record_fd_ < 0) {
      *error = errno_text("cannot open", options_.record, errno);
      return fail();
    }
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    *error = errno_text("cannot make an event", "", errno);
    return fail();
  }
  if (!open_terminal(error)) return fail();

  // Every missing folder on the way to the root is made and later removed,
  // so a test may name a fresh path and find nothing of it left afterwards.
  // The first device of several makes what they share.
  if (options_.position == 0) {
    if (!make_folders(root_, &shared_entries_, error) ||
        !make_sysfs_skeleton(root_, &shared_entries_, error)) {
      return fail();
    }
    for (unsigned i = 0; i < options_.others; ++i) {
      if (!make_usb_device("1-" + std::to_string(i + 2), i, false, error)) return fail();
    }
  }
  // Ports after the other vendors', so every device has one of its own.
  const std::string port = options_.position == 0
                               ? "1-1"
                               : "1-" + std::to_string(options_.others + 1 + options_.position);
  if (!make_usb_device(port, minor(), true, error)) return fail();

  buffer_.resize(kReadBufferSize);
  replies_.reserve(16);
  try {
    thread_ = std::thread(&PtyDevice::serve, this);
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the serving thread: ") + e.what();
    return fail();
  }
  return true;
}

void PtyDevice::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot be partial; failure would only mean
    // the counter is already saturated, which wakes the thread just as well.
    [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  close_fds();
  remove_entries(false);
}

void PtyDevice::close_fds() {
  close_fd(&master_fd_);
  close_fd(&slave_fd_);
  close_fd(&wake_fd_);
  close_fd(&record_fd_);
}

void PtyDevice::remove_entries(bool device_own_only) {
  remove_sysfs_entries(own_entries_);
  if (!device_own_only) remove_sysfs_entries(shared_entries_);
}

void PtyDevice::serve() {
  struct pollfd fds[2];
  fds[0].fd = wake_fd_;
  fds[0].events = POLLIN;
  fds[1].fd = master_fd_;
  fds[1].events = static_cast<short>(POLLIN | (options_.zero_length ? POLLOUT : 0));
  while (true) {
    if (!send_due_replies()) return;
    fds[0].revents = 0;
    fds[1].revents = 0;
    if (poll(fds, 2, next_reply_timeout_ms()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      take_what_was_sent();
      return;
    }
    if ((fds[1].revents & POLLOUT) != 0) top_up_end_of_file();
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t got = read(master_fd_, buffer_.data(), rate_.read_size(buffer_.size()));
      if (got > 0) {
        // At --rate the bytes stay in the device's hand until their time is
        // up; meanwhile the terminal fills and the client's writes wait.
        const auto due =
            rate_.taken(static_cast<std::size_t>(got), std::chrono::steady_clock::now());
        if (!wait_until_unless_woken(wake_fd_, due)) {
          // Told to stop: the client counts these bytes as sent.
          if (serve_chunk(static_cast<std::size_t>(got))) take_what_was_sent();
          return;
        }
        if (!serve_chunk(static_cast<std::size_t>(got))) return;
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || (fds[1].revents & POLLIN) != 0) {
      // The held slave should rule this out; should the terminal still hang
      // up, back off instead of spinning on an ever-ready descriptor.
      if (!pause(10)) return;
    }
  }
}

bool PtyDevice::send_due_replies() {
  while (!pending_.empty() && pending_.front().due <= std::chrono::steady_clock::now()) {
    const std::string reply = std::move(pending_.front().bytes);
    pending_.pop_front();
    if (!send_reply(reply)) return false;
  }
  return true;
}

int PtyDevice::next_reply_timeout_ms() const {
  if (pending_.empty()) return -1;
  const auto left = pending_.front().due - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so the wake-up is never early and never a busy loop.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void PtyDevice::take_what_was_sent() {
  // Told to stop: what a client wrote before is still on its way through the
  // terminal. A non-blocking read that finds nothing first lets the kernel
  // push through what it holds, so EAGAIN means every byte sent was taken.
  while (true) {
    const ssize_t got = read(master_fd_, buffer_.data(), buffer_.size());
    if (got > 0) {
      if (!serve_chunk(static_cast<std::size_t>(got))) return;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

bool PtyDevice::serve_chunk(std::size_t size) {
  bool vanishing = false;
  if (options_.vanish_after) {
    const std::uint64_t so_far = model_.bytes_received();
    const std::uint64_t left = *options_.vanish_after - so_far;
    if (size >= left) {
      // Bytes after the limit were never received by the device.
      size = static_cast<std::size_t>(left);
      vanishing = true;
    }
  }
  if (record_fd_ >= 0) {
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
  if (!options_.zero_length && options_.reply_delay_ms != 0) {
    // Made now, from the state the request met; sent later by serve().
    const auto due =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.reply_delay_ms);
    for (std::string& reply : replies_) pending_.push_back({due, std::move(reply)});
    replies_.clear();
  } else if (!options_.zero_length) {
    for (const std::string& reply : replies_) {
      if (!send_reply(reply)) return false;
    }
  }
  if (vanishing) {
    pending_.clear();  // late replies die with the device
    if (!options_.zero_length && !replies_.empty()) await_replies_taken();
    vanish();
    return false;
  }
  return true;
}

bool PtyDevice::send_reply(const std::string& reply) {
  const std::vector<std::string_view> pieces = reply_pieces(reply, options_);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !pause(options_.chunk_pause_ms)) return false;
    if (!write_all(pieces[i].data(), pieces[i].size())) return false;
  }
  return true;
}

bool PtyDevice::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(master_fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // The client is not reading: wait for room, or for stop().
    struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master_fd_, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
  }
  return true;
}

void PtyDevice::top_up_end_of_file() {
  static const std::string marks(kEndOfFileBlock, kEndOfFileChar);
  // Stops at the first short or refused write: the terminal is full again and
  // poll() will say when the client has read some.
  while (true) {
    const ssize_t n = write(master_fd_, marks.data(), marks.size());
    if (n < static_cast<ssize_t>(marks.size())) return;
  }
}

bool PtyDevice::pause(unsigned milliseconds) {
  struct pollfd wake = {wake_fd_, POLLIN, 0};
  while (true) {
    const int ready = poll(&wake, 1, static_cast<int>(milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    return ready == 0;
  }
}

void PtyDevice::await_replies_taken() {
  // Closing the master throws away what the client has not read yet, and
  // whether a reply written just before got through would be down to the
  // scheduler. The held slave shares the client's input queue, so its poll()
  // tells when the client has taken everything.
  for (unsigned waited = 0; waited < kReplyGraceMs; waited += 5) {
    struct pollfd input = {slave_fd_, POLLIN, 0};
    if (poll(&input, 1, 0) < 0 && errno != EINTR) return;
    if ((input.revents & POLLIN) == 0) return;
    if (!pause(5)) return;
  }
}

void PtyDevice::vanish() {
  // As an unplug: the node and the sysfs entries go first, so a client that
  // reacts to the hang-up by looking again finds nothing.
  // Flagged before the hang-up, so whoever sees the hang-up sees the flag.
  remove_entries(true);
  vanished_ = true;
  close_fd(&master_fd_);
  close_fd(&slave_fd_);
}

}  // namespace qv::sim
