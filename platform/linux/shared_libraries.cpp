#include "platform/linux/shared_libraries.h"

#include <dlfcn.h>

namespace qv::os::linux_impl {
namespace {

// Looks `name` up in `library` into `call`; false when it is not there.
template <typename Call>
bool bind(void* library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(::dlsym(library, name));
  return call != nullptr;
}

// The library is never closed: transfers, callbacks and monitors may point
// into it for as long as the process runs.
void* open_library(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

const LibusbCalls* load_libusb() {
  static LibusbCalls calls;
  void* library = open_library("libusb-1.0.so.0");
  if (library == nullptr) return nullptr;
  const bool bound =
      bind(library, "libusb_set_option", calls.set_option) &&
      bind(library, "libusb_init", calls.init) && bind(library, "libusb_exit", calls.exit) &&
      bind(library, "libusb_wrap_sys_device", calls.wrap_sys_device) &&
      bind(library, "libusb_close", calls.close) &&
      bind(library, "libusb_get_device", calls.get_device) &&
      bind(library, "libusb_get_active_config_descriptor", calls.get_active_config_descriptor) &&
      bind(library, "libusb_free_config_descriptor", calls.free_config_descriptor) &&
      bind(library, "libusb_claim_interface", calls.claim_interface) &&
      bind(library, "libusb_release_interface", calls.release_interface) &&
      bind(library, "libusb_bulk_transfer", calls.bulk_transfer) &&
      bind(library, "libusb_alloc_transfer", calls.alloc_transfer) &&
      bind(library, "libusb_free_transfer", calls.free_transfer) &&
      bind(library, "libusb_submit_transfer", calls.submit_transfer) &&
      bind(library, "libusb_cancel_transfer", calls.cancel_transfer) &&
      bind(library, "libusb_handle_events_timeout_completed",
           calls.handle_events_timeout_completed);
  return bound ? &calls : nullptr;
}

const LibudevCalls* load_libudev() {
  static LibudevCalls calls;
  void* library = open_library("libudev.so.1");
  if (library == nullptr) return nullptr;
  const bool bound =
      bind(library, "udev_new", calls.new_udev) && bind(library, "udev_unref", calls.unref) &&
      bind(library, "udev_monitor_new_from_netlink", calls.monitor_new_from_netlink) &&
      bind(library, "udev_monitor_filter_add_match_subsystem_devtype",
           calls.monitor_filter_add_match_subsystem_devtype) &&
      bind(library, "udev_monitor_enable_receiving", calls.monitor_enable_receiving) &&
      bind(library, "udev_monitor_get_fd", calls.monitor_get_fd) &&
      bind(library, "udev_monitor_receive_device", calls.monitor_receive_device) &&
      bind(library, "udev_monitor_unref", calls.monitor_unref) &&
      bind(library, "udev_device_unref", calls.device_unref);
  return bound ? &calls : nullptr;
}

const LibcryptoCalls* load_libcrypto() {
  static LibcryptoCalls calls;
  void* library = open_library("libcrypto.so.3");
  if (library == nullptr) return nullptr;
  const bool bound = bind(library, "SHA256_Init", calls.sha256_init) &&
                     bind(library, "SHA256_Update", calls.sha256_update) &&
                     bind(library, "SHA256_Final", calls.sha256_final);
  return bound ? &calls : nullptr;
}

const LibsystemdCalls* load_libsystemd() {
  static LibsystemdCalls calls;
  void* library = open_library("libsystemd.so.0");
  if (library == nullptr) return nullptr;
  return bind(library, "sd_journal_sendv", calls.journal_sendv) ? &calls : nullptr;
}

}  // namespace

const LibusbCalls* libusb_calls() {
  static const LibusbCalls* const calls = load_libusb();
  return calls;
}

const LibudevCalls* libudev_calls() {
  static const LibudevCalls* const calls = load_libudev();
  return calls;
}

const LibcryptoCalls* libcrypto_calls() {
  static const LibcryptoCalls* const calls = load_libcrypto();
  return calls;
}

const LibsystemdCalls* libsystemd_calls() {
  static const LibsystemdCalls* const calls = load_libsystemd();
  return calls;
}

}  // namespace qv::os::linux_impl
