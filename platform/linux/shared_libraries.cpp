#include "platform/linux/shared_libraries.h"

#include <dlfcn.h>

namespace qv::os::linux_impl {
namespace {

// Looks a call up by name in an open library.
class Binder {
 public:
  explicit Binder(void* library) : library_(library) {}
  // Looks `name` up into `call`; false when it is not there.
  template <typename Call>
  bool operator()(const char* name, Call& call) const {
    call = reinterpret_cast<Call>(::dlsym(library_, name));
    return call != nullptr;
  }

 private:
  void* library_;
};

// The table of `soname`'s calls that `bind_each(bind, calls)` fills, made by
// the first thread to ask (the statics' initialisation is thread-safe) and
// kept for the process; null when the library or one of its calls is
// missing. Each library has its own table type, so its own statics. The
// library is never closed: transfers, callbacks and monitors may point into
// it for as long as the process runs.
template <typename Calls, typename BindEach>
const Calls* loaded(const char* soname, BindEach bind_each) {
  static Calls calls{};
  static const bool bound = [&] {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return library != nullptr && bind_each(Binder(library), calls);
  }();
  return bound ? &calls : nullptr;
}

}  // namespace

const LibusbCalls* libusb_calls() {
  return loaded<LibusbCalls>("libusb-1.0.so.0", [](const Binder& bind, LibusbCalls& calls) {
    return bind("libusb_set_option", calls.set_option) && bind("libusb_init", calls.init) &&
           bind("libusb_exit", calls.exit) &&
           bind("libusb_wrap_sys_device", calls.wrap_sys_device) &&
           bind("libusb_close", calls.close) && bind("libusb_get_device", calls.get_device) &&
           bind("libusb_get_active_config_descriptor", calls.get_active_config_descriptor) &&
           bind("libusb_free_config_descriptor", calls.free_config_descriptor) &&
           bind("libusb_claim_interface", calls.claim_interface) &&
           bind("libusb_release_interface", calls.release_interface) &&
           bind("libusb_bulk_transfer", calls.bulk_transfer) &&
           bind("libusb_alloc_transfer", calls.alloc_transfer) &&
           bind("libusb_free_transfer", calls.free_transfer) &&
           bind("libusb_submit_transfer", calls.submit_transfer) &&
           bind("libusb_cancel_transfer", calls.cancel_transfer) &&
           bind("libusb_handle_events_timeout_completed", calls.handle_events_timeout_completed);
  });
}

const LibudevCalls* libudev_calls() {
  return loaded<LibudevCalls>("libudev.so.1", [](const Binder& bind, LibudevCalls& calls) {
    return bind("udev_new", calls.new_udev) && bind("udev_unref", calls.unref) &&
           bind("udev_monitor_new_from_netlink", calls.monitor_new_from_netlink) &&
           bind("udev_monitor_filter_add_match_subsystem_devtype",
                calls.monitor_filter_add_match_subsystem_devtype) &&
           bind("udev_monitor_enable_receiving", calls.monitor_enable_receiving) &&
           bind("udev_monitor_get_fd", calls.monitor_get_fd) &&
           bind("udev_monitor_receive_device", calls.monitor_receive_device) &&
           bind("udev_monitor_unref", calls.monitor_unref) &&
           bind("udev_device_unref", calls.device_unref);
  });
}

const LibcryptoCalls* libcrypto_calls() {
  return loaded<LibcryptoCalls>("libcrypto.so.3", [](const Binder& bind, LibcryptoCalls& calls) {
    return bind("SHA256_Init", calls.sha256_init) && bind("SHA256_Update", calls.sha256_update) &&
           bind("SHA256_Final", calls.sha256_final);
  });
}

const LibsystemdCalls* libsystemd_calls() {
  return loaded<LibsystemdCalls>("libsystemd.so.0", [](const Binder& bind, LibsystemdCalls& calls) {
    return bind("sd_journal_sendv", calls.journal_sendv);
  });
}

}  // namespace qv::os::linux_impl
