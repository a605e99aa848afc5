// Sends the first 1,048,576 bytes of a file to the device 1 to 1000 times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/form.h"

namespace qv::ops {

inline constexpr std::uint32_t kSendBufferSize = 1048576;
inline constexpr int kMinRepeat = 1;
inline constexpr int kMaxRepeat = 1000;
inline constexpr std::size_t kMaxDataPathLength = 255;

// The worker; always returns 0. Problems reach the user as message boxes.
unsigned Send_Thread(QuorvelForm& form);

// Opens the pipe, writes the first byte_count bytes of the send buffer
// repeat_count times, closes the pipe; true when every write succeeded.
bool write_repeat_usb(int repeat_count, std::uint32_t byte_count, QuorvelForm& form);

// The process-wide send buffer (kSendBufferSize bytes).
std::uint8_t* send_buffer();

}  // namespace qv::ops
