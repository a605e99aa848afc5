#include "sim/linux/pty_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace qv::sim {
namespace {

// Big enough that a client's megabyte write drains in few reads.
constexpr std::size_t kReadBufferSize = std::size_t{256} * 1024;
// In zero-length mode the client's reads are fed end-of-file marks; a page of
// them per write keeps the terminal full without a write per read.
constexpr std::size_t kEndOfFileBlock = 4096;
constexpr char kEndOfFileChar = 0x04;
// Should the terminal hang up after all, the device backs off this long
// instead of spinning on an ever-ready descriptor.
constexpr unsigned kHangUpBackOffMs = 10;

// The kernel numbers each plug anew (busnum, devnum), and a watch tells a
// new attachment from a driver change by them. Each start of a device is a
// plug here: it draws its bus and address from a process-wide count, so
// the devices of one process and its restarts of them differ until kPlugs
// starts. The count begins at the process id times kPlugsPerProcess, so a
// simulator started again, a new process, gets new numbers. Pids count up,
// so the last one's is usually less than kPlugs / kPlugsPerProcess (1934)
// away, and then the numbers differ for certain (while each process makes
// at most kPlugsPerProcess plugs). For unrelated pids, the stride sharing
// no factor with kPlugs, the new first plug is the old one about once in
// kPlugs (125748).
// Bus 1 is left to other vendors' printers, whose numbers only have to
// fit; addresses start at 2, as 1 is the root hub's. The bus need not
// match the usb1 the tree hangs off: nothing reads one from the other.
constexpr unsigned kFirstBus = 2;
constexpr unsigned kBuses = 998;  // up to 999, the most the enumeration reads
constexpr unsigned kFirstAddress = 2;
constexpr unsigned kAddresses = 126;  // up to 127, as USB allows
constexpr std::uint64_t kPlugs = std::uint64_t{kBuses} * kAddresses;
constexpr std::uint64_t kPlugsPerProcess = 65;  // past --devices' 64, no factor shared with kPlugs

std::atomic<std::uint64_t> plugs_made{0};

struct Plug {
  unsigned bus;
  unsigned address;
};

Plug next_plug() {
  const std::uint64_t n =
      (static_cast<std::uint64_t>(getpid()) * kPlugsPerProcess + plugs_made.fetch_add(1)) % kPlugs;
  return {kFirstBus + static_cast<unsigned>(n / kAddresses),
          kFirstAddress + static_cast<unsigned>(n % kAddresses)};
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x\n", value & 0xFFFF);
  return text;
}

}  // namespace

PtyDevice::PtyDevice(Options options) : ExchangeLoop(std::move(options), *this, kReadBufferSize) {}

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
  // From the port, 126 addresses to a bus as USB allows, so a thousand
  // other vendors' printers still have numbers a system could give them.
  // Their buses may be a device of ours too: no list holds both.
  device.set("busnum", std::to_string(1 + (devnum - 1) / kAddresses) + "\n");
  device.set("devnum", std::to_string(kFirstAddress + (devnum - 1) % kAddresses) + "\n");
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
                 options().no_serial ? std::nullopt : std::optional<std::string>(options().serial))
           : other_vendor_printer(port, minor);
  if (ours) {
    const Plug plug = next_plug();
    interface.device_attributes.set("busnum", std::to_string(plug.bus) + "\n");
    interface.device_attributes.set("devnum", std::to_string(plug.address) + "\n");
  }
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
  link_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (link_fd_ < 0) {
    *error = errno_text("cannot open a pseudo-terminal", "", errno);
    return false;
  }
  char name[128];
  if (grantpt(link_fd_) != 0 || unlockpt(link_fd_) != 0 ||
      ptsname_r(link_fd_, name, sizeof name) != 0) {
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
  if (options().zero_length) {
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
  if (!make_link_nonblocking()) {
    *error = errno_text("cannot configure", terminal_path_, errno);
    return false;
  }
  if (options().mode && chmod(name, static_cast<mode_t>(*options().mode)) != 0) {
    *error = errno_text("cannot set the permissions of", terminal_path_, errno);
    return false;
  }
  return true;
}

bool PtyDevice::start(const std::string& root_dir, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (refuse_start(root_dir, "no directory given", error)) return false;
  stop();  // a second start() after stop() begins from nothing
  root_ = root_dir;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();

  auto fail = [this]() {
    close_fds();
    remove_entries(false);
    node_path_.clear();
    terminal_path_.clear();
    return false;
  };

  if (open_record(error) != 0 || !open_wake(error) || !open_terminal(error)) return fail();

  // Every missing folder on the way to the root is made and later removed,
  // so a test may name a fresh path and find nothing of it left afterwards.
  // The first device of several makes what they share.
  if (options().position == 0) {
    if (!make_folders(root_, &shared_entries_, error) ||
        !make_sysfs_skeleton(root_, &shared_entries_, error)) {
      return fail();
    }
    for (unsigned i = 0; i < options().others; ++i) {
      if (!make_usb_device("1-" + std::to_string(i + 2), i, false, error)) return fail();
    }
  }
  // Ports after the other vendors', so every device has one of its own.
  const std::string port = options().position == 0
                               ? "1-1"
                               : "1-" + std::to_string(options().others + 1 + options().position);
  if (!make_usb_device(port, minor(), true, error)) return fail();

  if (!start_loop(error)) return fail();
  return true;
}

void PtyDevice::stop() {
  stop_loop();
  close_fds();
  remove_entries(false);
}

void PtyDevice::close_fds() {
  close_fd(&link_fd_);
  close_fd(&slave_fd_);
  close_wake();
  close_record();
}

void PtyDevice::remove_entries(bool device_own_only) {
  remove_sysfs_entries(own_entries_);
  if (!device_own_only) remove_sysfs_entries(shared_entries_);
}

Transport::Read PtyDevice::read(std::uint8_t* data, std::size_t size,
                                std::optional<Clock::time_point> until, std::size_t* got) {
  struct pollfd fds[2] = {
      {wake_fd_, POLLIN, 0},
      {link_fd_, static_cast<short>(POLLIN | (options().zero_length ? POLLOUT : 0)), 0}};
  if (poll(fds, 2, timeout_ms(until)) < 0) return errno == EINTR ? Read::kNothing : Read::kStopped;
  if (fds[0].revents != 0) return Read::kStopped;
  if ((fds[1].revents & POLLOUT) != 0) top_up_end_of_file();
  if ((fds[1].revents & POLLIN) != 0) {
    const ssize_t n = ::read(link_fd_, data, size);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Read::kBytes;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::kNothing;
  }
  if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN)) != 0) {
    // The held slave should rule this out; should the terminal still hang
    // up, back off.
    if (!wait_until(Clock::now() + std::chrono::milliseconds(kHangUpBackOffMs))) {
      return Read::kStopped;
    }
  }
  return Read::kNothing;
}

void PtyDevice::top_up_end_of_file() {
  static const std::string marks(kEndOfFileBlock, kEndOfFileChar);
  // Stops at the first short or refused write: the terminal is full again and
  // poll() will say when the client has read some.
  while (true) {
    const ssize_t n = ::write(link_fd_, marks.data(), marks.size());
    if (n < static_cast<ssize_t>(marks.size())) return;
  }
}

bool PtyDevice::replies_may_be_unread() {
  // Closing the master throws away what the client has not read yet, and
  // whether a reply written just before got through would be down to the
  // scheduler. The held slave shares the client's input queue, so its poll()
  // tells when the client has taken everything.
  struct pollfd input = {slave_fd_, POLLIN, 0};
  if (poll(&input, 1, 0) < 0 && errno != EINTR) return false;
  return (input.revents & POLLIN) != 0;
}

void PtyDevice::unplug() {
  // The client sees a hang-up at once.
  close_fd(&link_fd_);
  close_fd(&slave_fd_);
}

}  // namespace qv::sim
