#include "platform/device_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/linux/shared_libraries.h"

namespace qv::os {
namespace {

constexpr int kLookEveryMs = 1000;

// A udev monitor for USB devices and printer nodes. With udev's daemon
// running, its own events are heard, which come once the node has its
// permissions; without it (a bare initramfs, some containers), the kernel's.
class LinuxDeviceWatch final : public DeviceWatch {
 public:
  explicit LinuxDeviceWatch(bool system_events) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!system_events) return;
    udev_lib_ = linux_impl::libudev_calls();
    if (udev_lib_ == nullptr) return;
    const linux_impl::LibudevCalls& lib = *udev_lib_;
    udev_ = lib.new_udev();
    if (udev_ == nullptr) return;
    const bool daemon = ::access("/run/udev/control", F_OK) == 0;
    monitor_ = lib.monitor_new_from_netlink(udev_, daemon ? "udev" : "kernel");
    if (monitor_ == nullptr ||
        lib.monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        lib.monitor_filter_add_match_subsystem_devtype(monitor_, "usbmisc", nullptr) < 0 ||
        lib.monitor_enable_receiving(monitor_) < 0) {
      release_monitor();
    }
  }
  ~LinuxDeviceWatch() override {
    release_monitor();
    if (wake_ >= 0) ::close(wake_);
  }
  LinuxDeviceWatch(const LinuxDeviceWatch&) = delete;
  LinuxDeviceWatch& operator=(const LinuxDeviceWatch&) = delete;

  void wait() override {
    pollfd fds[2] = {{wake_, POLLIN, 0},
                     {monitor_ != nullptr ? udev_lib_->monitor_get_fd(monitor_) : -1, POLLIN, 0}};
    // Idle costs nothing while the monitor listens.
    const int timeout = monitor_ != nullptr ? -1 : kLookEveryMs;
    if (::poll(fds, 2, timeout) <= 0) return;
    if ((fds[1].revents & POLLIN) == 0) return;
    // Events come in bursts (the device, its interfaces, the node): take
    // them all, then let the caller look once.
    while (udev_device* device = udev_lib_->monitor_receive_device(monitor_)) {
      udev_lib_->device_unref(device);
    }
  }

  void stop() override {
    stopped_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one);
  }
  bool stopped() const override { return stopped_.load(); }
  const char* how() const override {
    return monitor_ != nullptr ? "a udev monitor" : "a look once a second";
  }

 private:
  void release_monitor() {
    if (monitor_ != nullptr) udev_lib_->monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_ != nullptr) udev_lib_->unref(udev_);
    udev_ = nullptr;
  }

  int wake_ = -1;
  // Loaded only when a watch hears the system's events.
  const linux_impl::LibudevCalls* udev_lib_ = nullptr;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<DeviceWatch> make_device_watch(bool system_events) {
  return std::make_unique<LinuxDeviceWatch>(system_events);
}

}  // namespace qv::os
