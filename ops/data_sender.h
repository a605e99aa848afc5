// Sends the first 1,048,576 bytes of a file to the device 1 to 1000 times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ops/form.h"
#include "platform/os.h"
#include "platform/unique_handle.h"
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
    kFileNotRead,    // opened, but a read failed; `file_error` says why
    kDeviceFailed,   // `device` says why
  };
  Ended ended = Ended::kSent;
  std::uint32_t bytes = 0;  // the block each repetition carries
  os::ErrorCode file_error = 0;
  usb::Failure device;
};

// The worker; always returns 0. Problems reach the user as message boxes,
// and the caller through *outcome when it asks.
unsigned Send_Thread(QuorvelForm& form, SendOutcome* outcome = nullptr);

// Opens the pipe, writes the first byte_count bytes at `bytes` repeat_count
// times, closes the pipe; success when every write succeeded.
usb::Status write_repeat_usb(int repeat_count, const std::uint8_t* bytes, std::uint32_t byte_count,
                             QuorvelForm& form);

// The process-wide send buffer (kSendBufferSize bytes), or the calling
// thread's own while a ThreadSendBuffer lives.
std::uint8_t* send_buffer();

// A data file opened as a send opens it (others may only read it; a path
// longer than kMaxDataPathLength is refused, never opened cut off) with its
// first kSendBufferSize bytes loaded. The file stays open until this is
// destroyed, so nobody rewrites it while the sends that use it run. A read
// that fails leaves it not loaded: a file cut off by a failing disk or a
// dropped share is never taken for a short one.
class SendFile {
 public:
  // Loads into a buffer of its own, which sends on several threads can share.
  explicit SendFile(std::string path);
  // Loads into `buffer` (kSendBufferSize bytes, the caller's, outliving this).
  SendFile(std::string path, std::uint8_t* buffer);
  // Not movable: a ThreadSendBuffer keeps its address.
  SendFile(const SendFile&) = delete;
  SendFile& operator=(const SendFile&) = delete;

  const std::string& path() const { return path_; }
  bool opened() const { return handle_.valid(); }
  bool loaded() const { return loaded_; }
  // Why it did not open, or why its read failed.
  os::ErrorCode error() const { return error_; }
  // The bytes loaded: the file's first size() bytes once loaded().
  const std::uint8_t* bytes() const { return bytes_; }
  std::uint32_t size() const { return size_; }

 private:
  // Into `buffer`, or (null) into own_.
  void load(std::uint8_t* buffer);

  std::string path_;
  os::UniqueHandle handle_;
  os::ErrorCode error_ = os::kErrorSuccess;
  bool loaded_ = false;
  std::unique_ptr<std::uint8_t[]> own_;
  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t size_ = 0;
};

// What sends on the calling thread load into, while it lives: for a thread
// that sends to a device of its own (usb::ThreadDevice) beside others doing
// the same.
class ThreadSendBuffer {
 public:
  // A send buffer of the thread's own.
  ThreadSendBuffer();
  // `shared` (loaded already, or failed; it must outlive this) stands in for
  // its path: a send of that path takes its bytes, or its failure, without
  // opening the file again, so several threads send one load. A send of
  // another path is read into a buffer of the thread's own, made then.
  explicit ThreadSendBuffer(const SendFile& shared);
  ~ThreadSendBuffer();
  ThreadSendBuffer(const ThreadSendBuffer&) = delete;
  ThreadSendBuffer& operator=(const ThreadSendBuffer&) = delete;

 private:
  friend std::uint8_t* send_buffer();
  friend const SendFile* shared_send_file(const std::string& path);

  std::unique_ptr<std::uint8_t[]> bytes_;
  const SendFile* shared_ = nullptr;
  ThreadSendBuffer* outer_;
};

// For a stop: ends every SendFile's load under way (a pipe whose writer
// keeps it open, say, which would hold the program until its input ends) and
// every one started after, which fail with kErrorOperationAborted.
void cancel_file_loads();

// The calling thread's shared load of `path` (see ThreadSendBuffer), or null.
const SendFile* shared_send_file(const std::string& path);

}  // namespace qv::ops
