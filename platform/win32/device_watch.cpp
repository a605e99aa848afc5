#include "platform/device_watch.h"

#include <windows.h>
// windows.h first: these build on its types.
#include <cfgmgr32.h>
#include <initguid.h>
#include <usbprint.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::os {
namespace {

constexpr DWORD kLookEveryMs = 1000;

// CM_Register_Notification and its types as Windows 8 declares them. The
// build targets Windows 7, whose headers leave them out, and the call is found
// at run time: Windows 7's cfgmgr32.dll lacks it, and so does Wine's (8.0), where
// a static import would stop the program from loading at all.
struct NotifyFilter {
  DWORD size;
  DWORD flags;
  DWORD filter_type;
  DWORD reserved;
  union {
    GUID interface_class;
    HANDLE target;
    WCHAR instance_id[MAX_DEVICE_ID_LEN];
  } u;
};
// The system checks the size it is given against its own.
static_assert(sizeof(NotifyFilter) == 416);
constexpr DWORD kFilterDeviceInterface = 0;  // CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
constexpr DWORD kInterfaceArrival = 0;       // CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL

// The event data of an interface notification: its class and its path.
struct NotifyInterfaceEvent {
  DWORD filter_type;
  DWORD reserved;
  GUID interface_class;
  WCHAR symbolic_link[1];
};

using Notification = HANDLE;
using NotifyCallback = DWORD(CALLBACK*)(Notification, void* context, DWORD action, void* event,
                                        DWORD event_size);
using RegisterFn = CONFIGRET(WINAPI*)(NotifyFilter*, void* context, NotifyCallback, Notification*);
using UnregisterFn = CONFIGRET(WINAPI*)(Notification);

template <typename Fn>
Fn find(HMODULE module, const char* name) {
  // Through void (*)(), the generic function pointer type, as GetProcAddress
  // results are meant to be cast.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The configuration manager's notifications of USB printer interfaces coming
// and going where the system has them, else a look once a second. Either way
// stop() sets an event the wait includes, so Ctrl-C ends it at once.
class WindowsDeviceWatch final : public DeviceWatch {
 public:
  explicit WindowsDeviceWatch(bool system_events)
      : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        // Auto-reset: a burst of notifications (every interface of a device)
        // wakes one wait, and one that came between waits is not lost.
        changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (system_events && stop_ != nullptr && changed_ != nullptr) listen();
  }
  ~WindowsDeviceWatch() override {
    // Unregistering waits for a callback under way, so the event it sets
    // outlives every call.
    if (notification_ != nullptr) unregister_(notification_);
    if (cfgmgr32_ != nullptr) FreeLibrary(cfgmgr32_);
    if (changed_ != nullptr) CloseHandle(changed_);
    if (stop_ != nullptr) CloseHandle(stop_);
  }
  WindowsDeviceWatch(const WindowsDeviceWatch&) = delete;
  WindowsDeviceWatch& operator=(const WindowsDeviceWatch&) = delete;

  void wait() override {
    if (stop_ == nullptr) {
      Sleep(kLookEveryMs);
      return;
    }
    if (notification_ == nullptr) {
      WaitForSingleObject(stop_, kLookEveryMs);
      return;
    }
    // Idle costs nothing while the system tells.
    const HANDLE events[2] = {stop_, changed_};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
  }
  void stop() override {
    stopped_.store(true);
    if (stop_ != nullptr) SetEvent(stop_);
  }
  bool stopped() const override { return stopped_.load(); }
  const char* how() const override {
    return notification_ != nullptr ? "device interface notifications" : "a look once a second";
  }

 private:
  void listen() {
    // From System32 only: a cfgmgr32.dll beside the program is not the system's.
    cfgmgr32_ = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cfgmgr32_ == nullptr) return;
    const auto register_notification = find<RegisterFn>(cfgmgr32_, "CM_Register_Notification");
    unregister_ = find<UnregisterFn>(cfgmgr32_, "CM_Unregister_Notification");
    NotifyFilter filter{};
    filter.size = sizeof filter;
    filter.filter_type = kFilterDeviceInterface;
    filter.u.interface_class = GUID_DEVINTERFACE_USBPRINT;
    if (register_notification == nullptr || unregister_ == nullptr ||
        register_notification(&filter, this, &on_change, &notification_) != CR_SUCCESS) {
      notification_ = nullptr;
      FreeLibrary(cfgmgr32_);
      cfgmgr32_ = nullptr;
    }
  }

  std::vector<std::string> take_arrivals() override {
    const std::lock_guard<std::mutex> lock(arrivals_mutex_);
    return std::exchange(arrivals_, {});
  }

  // On a thread of the system's pool: notes an arrival's path and wakes the
  // wait; what else changed is for the caller's discovery to find.
  static DWORD CALLBACK on_change(Notification, void* context, DWORD action, void* event,
                                  DWORD event_size) {
    auto* self = static_cast<WindowsDeviceWatch*>(context);
    if (action == kInterfaceArrival && event != nullptr &&
        event_size > offsetof(NotifyInterfaceEvent, symbolic_link)) {
      const auto* data = static_cast<const NotifyInterfaceEvent*>(event);
      const std::size_t capacity =
          (event_size - offsetof(NotifyInterfaceEvent, symbolic_link)) / sizeof(WCHAR);
      std::size_t length = 0;
      while (length < capacity && data->symbolic_link[length] != L'\0') ++length;
      // Interface paths are plain ASCII; the narrow form is what discovery
      // lists them by.
      std::string path(length, '?');
      for (std::size_t i = 0; i < length; ++i) {
        const WCHAR c = data->symbolic_link[i];
        if (c < 0x80) path[i] = static_cast<char>(c);
      }
      const std::lock_guard<std::mutex> lock(self->arrivals_mutex_);
      // Bounded: a watch that never looks (it always does) cannot grow.
      if (self->arrivals_.size() < kMaxArrivals) self->arrivals_.push_back(std::move(path));
    }
    SetEvent(self->changed_);
    return ERROR_SUCCESS;
  }
  static constexpr std::size_t kMaxArrivals = 256;

  HANDLE stop_;
  HANDLE changed_;
  HMODULE cfgmgr32_ = nullptr;
  UnregisterFn unregister_ = nullptr;
  Notification notification_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::mutex arrivals_mutex_;
  std::vector<std::string> arrivals_;
};

}  // namespace

std::unique_ptr<DeviceWatch> make_device_watch(bool system_events) {
  return std::make_unique<WindowsDeviceWatch>(system_events);
}

}  // namespace qv::os
