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
// There is no event thread: libusb hands out a transfer's end only to a
// thread that handles the device's events (one libusb context per open
// device), so whoever waits does, as libusb's own synchronous calls do. A
// blocking call handles them until its transfer ends; a wait on an
// overlapped transfer's event (wait_for_single_object, or its result with a
// wait) handles them until the event is set or the wait's time is up, and
// the transfer's end records the outcome in the caller's record and sets
// the event. Nothing moves while nobody waits, as on a File (io.h).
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
// it opens (the presence test), which needs no libusb at all; `bus_frame_us`
// sets how long the pipe's input must be quiet at open (stale_input_quiet_us,
// files.h). Another program
// holding the interface is kErrorBusy. The handle's Stream (stream.h) is a
// UsbDevice: its start, overlapped_result, cancel and close are in
// usb_device.cpp.
Handle open_usb_device(const std::string& node, int interface_number, bool pipe,
                       std::uint32_t bus_frame_us, std::uint32_t access, std::uint32_t flags);

}  // namespace qv::os::linux_impl
