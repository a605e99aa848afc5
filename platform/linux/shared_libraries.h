// libusb and libudev, loaded the first time a path needs them rather than
// by the dynamic loader at every start: a Read through the printer driver's
// node uses neither, and loading them (with the thread library libusb
// brings) was a quarter of the command line's start-up system calls.
#pragma once

#include <libudev.h>
#include <libusb.h>

namespace qv::os::linux_impl {

// The libusb calls the raw USB path makes.
struct LibusbCalls {
  decltype(&::libusb_set_option) set_option;
  decltype(&::libusb_init) init;
  decltype(&::libusb_exit) exit;
  decltype(&::libusb_wrap_sys_device) wrap_sys_device;
  decltype(&::libusb_close) close;
  decltype(&::libusb_get_device) get_device;
  decltype(&::libusb_get_active_config_descriptor) get_active_config_descriptor;
  decltype(&::libusb_free_config_descriptor) free_config_descriptor;
  decltype(&::libusb_claim_interface) claim_interface;
  decltype(&::libusb_release_interface) release_interface;
  decltype(&::libusb_bulk_transfer) bulk_transfer;
  decltype(&::libusb_alloc_transfer) alloc_transfer;
  decltype(&::libusb_free_transfer) free_transfer;
  decltype(&::libusb_submit_transfer) submit_transfer;
  decltype(&::libusb_cancel_transfer) cancel_transfer;
  decltype(&::libusb_handle_events_timeout_completed) handle_events_timeout_completed;
  decltype(&::libusb_interrupt_event_handler) interrupt_event_handler;
};

// The udev calls a device watch makes.
struct LibudevCalls {
  decltype(&::udev_new) new_udev;
  decltype(&::udev_unref) unref;
  decltype(&::udev_monitor_new_from_netlink) monitor_new_from_netlink;
  decltype(&::udev_monitor_filter_add_match_subsystem_devtype)
      monitor_filter_add_match_subsystem_devtype;
  decltype(&::udev_monitor_enable_receiving) monitor_enable_receiving;
  decltype(&::udev_monitor_get_fd) monitor_get_fd;
  decltype(&::udev_monitor_receive_device) monitor_receive_device;
  decltype(&::udev_monitor_unref) monitor_unref;
  decltype(&::udev_device_unref) device_unref;
};

// Loaded once per process (thread-safe); null when the library or one of
// its calls is missing. What each returns stays valid until the process ends.
const LibusbCalls* libusb_calls();
const LibudevCalls* libudev_calls();

}  // namespace qv::os::linux_impl
