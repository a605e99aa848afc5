// What the system relies on from the device and its driver: the interface
// class it is published under, the path prefix that names it, its pipe, and
// the limits on the paths built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os.h"

namespace qv::usb {

// The platform's device interface class for USB printers, and the same class
// as the last part of an interface path spells it.
inline constexpr os::Guid kPrinterInterfaceClass = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
inline constexpr char kPrinterInterfaceClassText[] = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// Interface paths of the wanted device start with this (vendor 0525, product a701).
inline constexpr char kWantedPathPrefix[] = "\\\\?\\usb#vid_0525&pid_a701";
inline constexpr std::size_t kWantedPathPrefixLength = sizeof kWantedPathPrefix - 1;
static_assert(kWantedPathPrefixLength == 25);

inline constexpr char kPipeName[] = "PIPE01";

// The device on the bus, for reaching it without the printer driver: its USB
// vendor and product, and the class of its printer interface (7).
inline constexpr os::RawUsbDevice kRawUsbDevice = {0x0525, 0xa701, 0x07};

// What the platform's backend is told of the device: its class, its pipe and
// its USB identity, with the folder its Linux trees are under (empty: the
// system's own).
inline os::BackendSettings device_backend_settings(const std::string& device_root = {}) {
  return {kPrinterInterfaceClass, kPipeName, device_root, kRawUsbDevice};
}

// Interface and pipe paths live in one 256-byte buffer; the pipe path adds
// "\" and the pipe name, so a usable interface path is at most 248 characters.
inline constexpr std::size_t kPathBufferSize = 256;
inline constexpr std::size_t kMaxInterfacePathLength =
    kPathBufferSize - 1 - 1 - (sizeof kPipeName - 1);
static_assert(kMaxInterfacePathLength == 248);

// Interval reply and frame sizes.
inline constexpr std::size_t kReplySize = 8;

// Waits, in milliseconds.
inline constexpr std::uint32_t kWriteWaitMs = 1000;
inline constexpr std::uint32_t kReadWaitMs = 10000;

}  // namespace qv::usb
