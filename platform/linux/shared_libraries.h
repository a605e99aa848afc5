// libusb, libudev, libcrypto and libsystemd, loaded the first time a path
// needs them rather than by the dynamic loader at every start: a Read
// through the printer driver's node uses none of them, and loading them
// (with the thread library libusb brings and the compression and
// cryptography libraries libsystemd brings) cost the command line most of
// its start-up: their relocations, and under an emulator the translation
// of their start-up code on every run.
#pragma once

#include <libudev.h>
#include <libusb.h>
#include <openssl/sha.h>
#include <systemd/sd-journal.h>

#include <cstddef>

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

// The libcrypto calls SHA-256 makes (a ledger line, a sent file's hash).
// The digest's own calls, not the EVP interface: EVP's first use starts
// OpenSSL's provider machinery, about half a millisecond a ledger's first
// record would wait for, for a hash these calls make with the same code.
// OpenSSL 3 marks them deprecated in favour of EVP but keeps them in
// libcrypto.so.3; the types are spelt out so as not to name the deprecated
// declarations.
struct LibcryptoCalls {
  int (*sha256_init)(SHA256_CTX* context);
  int (*sha256_update)(SHA256_CTX* context, const void* data, std::size_t size);
  int (*sha256_final)(unsigned char* digest, SHA256_CTX* context);
};

// The one libsystemd call a result sent to the journal makes.
struct LibsystemdCalls {
  decltype(&::sd_journal_sendv) journal_sendv;
};

// Loaded once per process (thread-safe); null when the library or one of
// its calls is missing. What each returns stays valid until the process ends.
const LibusbCalls* libusb_calls();
const LibudevCalls* libudev_calls();
const LibcryptoCalls* libcrypto_calls();
const LibsystemdCalls* libsystemd_calls();

}  // namespace qv::os::linux_impl
