// Sends the first 1,048,576 bytes of a file to the device 1 to 1000 times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ops/form.h"
#include "platform/os.h"
#include "usb/request_status.h"

namespace qv::ops {

inline constexpr std::uint32_t kSendBufferSize = 1048576;
inline constexpr int kMinRepeat = 1;
inline constexpr int kMaxRepeat = 1000;
inline constexpr std::size_t kMaxDataPathLength = 255;

// How a send ended, for a caller that reports it in its own words.
struct SendOutcome {
  enum class Ended : std::uint8_t {
    kSent,           // every repetition written (or the file was empty)
    kFileNotOpened,  // `file_error` says why
    kDeviceFailed,   // `device` says why
  };
  Ended ended = Ended::kSent;
  os::ErrorCode file_error = 0;
  usb::Failure device;
};

// The worker; always returns 0. Problems reach the user as message boxes,
// and the caller through *outcome when it asks.
unsigned Send_Thread(QuorvelForm& form, SendOutcome* outcome = nullptr);

// Opens the pipe, writes the first byte_count bytes of the send buffer
// repeat_count times, closes the pipe; success when every write succeeded.
usb::Status write_repeat_usb(int repeat_count, std::uint32_t byte_count, QuorvelForm& form);

// The process-wide send buffer (kSendBufferSize bytes), or the calling
// thread's own while a ThreadSendBuffer lives.
std::uint8_t* send_buffer();

// A send buffer of the calling thread's own, for a thread that sends to a
// device of its own (usb::ThreadDevice) beside others doing the same.
class ThreadSendBuffer {
 public:
  ThreadSendBuffer();
  ~ThreadSendBuffer();
  ThreadSendBuffer(const ThreadSendBuffer&) = delete;
  ThreadSendBuffer& operator=(const ThreadSendBuffer&) = delete;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint8_t* outer_;
};

}  // namespace qv::ops
