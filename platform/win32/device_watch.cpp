#include "platform/device_watch.h"

#include <windows.h>

#include <atomic>

namespace qv::os {
namespace {

constexpr DWORD kLookEveryMs = 1000;

// A look once a second: a wait on an event that stop() sets, so Ctrl-C ends
// it at once. The configuration manager's device notifications
// (CM_Register_Notification) would make idle cost nothing; not used yet.
class WindowsDeviceWatch final : public DeviceWatch {
 public:
  WindowsDeviceWatch() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WindowsDeviceWatch() override {
    if (wake_ != nullptr) CloseHandle(wake_);
  }
  WindowsDeviceWatch(const WindowsDeviceWatch&) = delete;
  WindowsDeviceWatch& operator=(const WindowsDeviceWatch&) = delete;

  void wait() override {
    if (wake_ == nullptr) {
      Sleep(kLookEveryMs);
      return;
    }
    WaitForSingleObject(wake_, kLookEveryMs);
  }
  void stop() override {
    stopped_.store(true);
    if (wake_ != nullptr) SetEvent(wake_);
  }
  bool stopped() const override { return stopped_.load(); }
  const char* how() const override { return "a look once a second"; }

 private:
  HANDLE wake_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<DeviceWatch> make_device_watch(bool /*system_events*/) {
  return std::make_unique<WindowsDeviceWatch>();
}

}  // namespace qv::os
