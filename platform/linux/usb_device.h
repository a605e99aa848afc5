// A raw USB device reached through libusb where no kernel driver holds its
// interface: the pipe is the interface's bulk OUT endpoint for writes and its
// bulk IN endpoint for reads. It keeps the promises of a device node opened
// through the printer driver (files.h, io.h):
//  - a write completes only when the device has taken every byte (the host
//    controller's transfer ended), and reports only the bytes it took;
//  - a read returns what one transfer from the device brought, at most the
//    count asked for; the rest of that transfer waits for the next read;
//  - a cancel ends what is under way and sticks until close;
//  - close cancels, waits a bounded time for the transfers to end before their
//    buffers go, then lets the interface go.
//
// Overlapped transfers complete on an event thread of the device's own (one
// libusb context per open device), which records the outcome in the caller's
// record and sets its event; a wait on that event is a plain wait.
//
// The transfers use only libusb's portable calls. Opening does not: the node
// discovery found is opened here and handed to libusb as it is, so access
// rights, the backend's device root and a sandbox that passes only the node
// all apply as they do to the printer driver's node.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace qv::os::linux_impl {

// Opens the USB device at `node` (its usbfs node) and claims interface
// `interface_number`. `pipe`: opened for an exchange; else only to see that
// it opens (the presence test), which needs no event thread. Another program
// holding the interface is kErrorBusy. The handle's Stream (stream.h) is a
// UsbDevice: its start, overlapped_result, cancel and close are in
// usb_device.cpp.
Handle open_usb_device(const std::string& node, int interface_number, bool pipe,
                       std::uint32_t access, std::uint32_t flags);

}  // namespace qv::os::linux_impl
