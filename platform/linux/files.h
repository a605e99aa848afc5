// Files and device nodes: the Stream of a handle that create_file made on a
// character node (the printer driver's lpN, a pseudo-terminal) or an ordinary
// file. This file opens them and keeps each one's descriptors; io.cpp does
// their reads, writes, results, cancels and close. Every descriptor is
// non-blocking; blocking calls are built with poll() on the descriptor plus
// the file's cancel eventfd, so any wait on a file can be cut short by
// cancel_io or close.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/stream.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

struct PendingIo;

class File final : public Stream {
 public:
  File(int descriptor, int cancel_descriptor, bool is_regular, bool is_synchronous,
       bool is_pipe = false)
      : fd(descriptor),
        cancel_fd(cancel_descriptor),
        regular(is_regular),
        synchronous(is_synchronous),
        pipe(is_pipe) {}
  ~File() override;

  // The Stream's operations, in io.cpp.
  bool start(const IoRequest& request) override;
  bool overlapped_result(Overlapped* overlapped, std::uint32_t* done, bool wait) override;
  void cancel() override;
  // Ends the file: what is under way completes aborted, users leave, the
  // descriptor (and with it any lock) is released.
  void close() override;

  // Registers the caller as a user of `fd` (so it stays open until leave) and
  // tells it the cancel generation it started in; false once closed.
  bool enter(std::uint64_t& generation);
  void leave();
  // With `mutex` held: a new cancel generation, and every user polling wakes.
  void wake_users_locked();

  // With `mutex` held, in `lock`: interrupts every thread waiting inside a
  // blocking system call on `fd` until all have come out.
  void interrupt_system_calls_locked(std::unique_lock<std::mutex>& lock);

  int fd;
  int cancel_fd;
  const bool regular;
  // Opened without the overlapped flag: transfers on it are blocking calls,
  // and a device write may then wait inside the driver (see io.cpp). As on
  // Windows, such a handle is not for overlapped transfers beside them.
  const bool synchronous;
  // A pipe or socket (`send -`, /dev/stdin, <(...)): a read that finds its
  // writers gone is its end, which Windows reports as ERROR_BROKEN_PIPE,
  // not a device lost.
  const bool pipe;

  std::mutex mutex;
  std::condition_variable users_changed;
  int users = 0;
  bool closed = false;
  // Set by cancel_io: every transfer started afterwards fails aborted, so a
  // cancel that comes just before a transfer starts is not lost.
  bool cancelled = false;
  std::uint64_t cancel_generation = 0;
  // The eventfd holds a count that must be drained once the users it was
  // meant for have gone, or every later poll would wake at once.
  bool cancel_signalled = false;
  std::vector<std::shared_ptr<PendingIo>> pending;
  // Threads inside a blocking system call on `fd`; a cancel or close signals
  // them out (see interrupt_system_calls_locked).
  std::vector<pthread_t> in_system_call;
};

// Makes the calling thread's blocking system calls interruptible by
// interrupt_system_calls_locked; the signal that does it, for its sender.
int system_call_interrupt_signal();

// Scope of one use of a file's descriptor.
class FileUse {
 public:
  explicit FileUse(File& file) : file_(file), entered_(file.enter(generation_)) {}
  ~FileUse() {
    if (entered_) file_.leave();
  }
  FileUse(const FileUse&) = delete;
  FileUse& operator=(const FileUse&) = delete;

  explicit operator bool() const { return entered_; }
  std::uint64_t generation() const { return generation_; }

 private:
  File& file_;
  std::uint64_t generation_ = 0;
  bool entered_;
};

// Opens `path`, or the device node `node` when the enumeration resolved the
// path to one (`pipe`: the path was the interface's pipe path; `bus_frame_us`:
// how often the host asks that device for input, 0 unknown). A device path
// it did not resolve is not found, never a file of that odd name.
Handle create_file(const char* path, const std::string& node, bool pipe, std::uint32_t bus_frame_us,
                   std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                   std::uint32_t flags);

// How long the input of a device node opened as a pipe must stay quiet before
// the exchange starts (see discard_stale_input): ten of its bus frames, 10 ms
// at full speed and when the speed is unknown, 1.25 ms at high speed.
std::uint32_t stale_input_quiet_us(std::uint32_t bus_frame_us);

}  // namespace qv::os::linux_impl
