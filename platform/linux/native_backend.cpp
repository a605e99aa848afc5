// The Linux Backend: each operation lives in the file for its job; this only
// puts them behind the neutral table. A handle's read, write, result, cancel
// and close go to its Stream (stream.h): a File (io.cpp) or a UsbDevice
// (usb_device.cpp).
#include <memory>
#include <new>
#include <string>

#include "platform/linux/debug_output.h"
#include "platform/linux/errors.h"
#include "platform/linux/events.h"
#include "platform/linux/files.h"
#include "platform/linux/io.h"
#include "platform/linux/stream.h"
#include "platform/linux/sysfs_enumeration.h"
#include "platform/linux/usb_device.h"
#include "platform/os.h"

namespace qv::os {
namespace {

namespace impl = linux_impl;

// Puts the platform's operations behind the Backend interface, mostly by passing each call
// straight to a function in linux_impl. The one thing an object holds is interfaces_, which starts
// an enumeration, answers questions about an interface path and turns a path into the node to
// open. Handles, events and the last error are reached through free functions instead, so those
// calls use nothing of this object. create_file is the exception to plain forwarding: it looks the
// path up, then chooses between the USB and the file route.
class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(const BackendSettings& settings)
      : interfaces_(settings.interface_class, settings.pipe_name, settings.device_root,
                    settings.raw_usb) {}

  // The code is not a member: the getter and setter take no backend, and create_file below stores
  // its own refusals through the same setter.
  ErrorCode last_error() override { return impl::thread_last_error(); }
  void set_last_error(ErrorCode code) override { impl::set_thread_last_error(code); }
  bool system_message(ErrorCode code, std::string& text) override {
    return impl::error_message(code, text);
  }
  void debug_output(const char* line) override { impl::debug_output(line); }

  Handle get_class_devs(const Guid& interface_class, std::uint32_t flags) override {
    return interfaces_.get_class_devs(interface_class, flags);
  }
  // Needs only the set's handle, not interfaces_, so the handle from get_class_devs must lead to
  // everything the set holds.
  bool enum_device_interfaces(Handle set, const Guid& interface_class, std::uint32_t index,
                              DeviceInterfaceData* data) override {
    return impl::enum_device_interfaces(set, interface_class, index, data);
  }
  bool get_device_interface_detail(Handle set, const DeviceInterfaceData* data,
                                   DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                   std::uint32_t* required_size) override {
    return impl::get_device_interface_detail(set, data, detail, detail_size, required_size);
  }
  bool destroy_device_info_list(Handle set) override { return impl::destroy_device_info_list(set); }
  std::string interface_location(const char* interface_path) override {
    return interfaces_.interface_location(interface_path);
  }
  InterfaceOrigin interface_origin(const char* interface_path) override {
    return interfaces_.interface_origin(interface_path);
  }

  // Returns kInvalidHandle with the last error set when the lookup runs out of memory or the
  // disposition does not suit a raw USB device; otherwise the result is that of the chosen open
  // function.
  Handle create_file(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override {
    // A path the enumeration found opens the device node behind it: the
    // printer driver's node as a file, a raw USB device through libusb.
    bool pipe = false;
    impl::InterfaceNode node;
    try {
      // The lookup has two results: the node, and through the pointer whether the path names a
      // pipe. Both open routes need the two.
      node = interfaces_.device_node_for(path, &pipe);
    } catch (const std::bad_alloc&) {
      // Callers expect an error code and an invalid handle, so the exception is turned into those
      // here.
      impl::set_thread_last_error(kErrorNotEnoughMemory);
      return kInvalidHandle;
    }
    if (node.raw_usb) {
      // A raw USB device can only be opened, not created, so another disposition is refused before
      // the device is touched. The share mode is not passed on for this route.
      if (disposition != kOpenExisting) {
        impl::set_thread_last_error(kErrorInvalidParameter);
        return kInvalidHandle;
      }
      return impl::open_usb_device(node.node, node.interface_number, pipe, node.bus_frame_us,
                                   access, flags);
    }
    // Everything that is not raw USB comes here, with both the caller's path and the node from the
    // lookup.
    return impl::create_file(path, node.node, pipe, node.bus_frame_us, access, share, disposition,
                             flags);
  }
  bool close_handle(Handle h) override { return impl::close_handle(h); }
  bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                 Overlapped* overlapped) override {
    return impl::read_file(h, buffer, count, done, overlapped);
  }
  bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                  Overlapped* overlapped) override {
    return impl::write_file(h, buffer, count, done, overlapped);
  }
  bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done,
                             bool wait) override {
    return impl::get_overlapped_result(h, overlapped, done, wait);
  }
  bool cancel_io(Handle h) override { return impl::cancel_io(h); }

  Handle create_event(bool manual_reset, bool initially_set) override {
    return impl::create_event(manual_reset, initially_set);
  }
  bool set_event(Handle event) override { return impl::set_event(event); }
  bool reset_event(Handle event) override { return impl::reset_event(event); }
  // For an event that carries a pending File transfer, this call is also what moves the bytes, so
  // a zero or short wait is not just a test of the event.
  std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds) override {
    return impl::wait_for_single_object(h, milliseconds);
  }
  void sleep(std::uint32_t milliseconds) override { impl::sleep(milliseconds); }

 private:
  impl::SysfsInterfaces interfaces_;
};

}  // namespace

// The caller owns the result. Each call builds a separate backend with its own interfaces_.
std::unique_ptr<Backend> make_native_backend(const BackendSettings& settings) {
  return std::make_unique<LinuxBackend>(settings);
}

}  // namespace qv::os
