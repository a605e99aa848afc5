#include "platform/linux/io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "platform/linux/errors.h"

namespace qv::os::linux_impl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;

enum class Step { kComplete, kPending, kFailed };

bool hung_up_now(int fd) {
  pollfd probe{fd, 0, 0};
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & kHangUp) != 0;
}

ssize_t transfer_once(const File& file, Transfer& t) {
  std::uint8_t* at = t.buffer + t.done;
  const std::size_t remaining = t.count - t.done;
  if (t.positioned) {
    const auto offset = static_cast<off_t>(t.position + t.done);
    return t.is_read ? ::pread(file.fd, at, remaining, offset)
                     : ::pwrite(file.fd, at, remaining, offset);
  }
  return t.is_read ? ::read(file.fd, at, remaining) : ::write(file.fd, at, remaining);
}

// A device write is done only when the driver has finished sending it: the
// printer driver takes a non-blocking write as soon as the transfer is queued,
// kills it if the node is closed before it ends, and reports "no write in
// flight" as POLLOUT. A device that went away meanwhile did not take it.
Step drained(const File& file, ErrorCode& status) {
  pollfd probe{file.fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&probe, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    status = error_from_errno(errno);
    return Step::kFailed;
  }
  if ((probe.revents & kHangUp) != 0) {
    status = kErrorDeviceNotConnected;
    return Step::kFailed;
  }
  return (probe.revents & POLLOUT) != 0 ? Step::kComplete : Step::kPending;
}

// Carries `t` on as far as the descriptor allows without waiting. A device
// read ends with the first bytes that came (the device's own transfer unit);
// regular files are read up to the count or their end, writes always go to
// the last byte and, on a device, until the driver has sent it. `hung_up`:
// the last poll saw the far end gone.
Step advance(const File& file, Transfer& t, bool hung_up, ErrorCode& status) {
  for (;;) {
    if (t.done == t.count) {
      if (t.is_read || file.regular) return Step::kComplete;
      return drained(file, status);
    }
    const ssize_t n = transfer_once(file, t);
    if (n > 0) {
      t.done += static_cast<std::uint32_t>(n);
      if (t.is_read && !file.regular) return Step::kComplete;
      continue;
    }
    if (n == 0) {
      if (!t.is_read) {
        if (!hung_up) return Step::kPending;
      } else if (file.regular) {
        if (t.done > 0 || !t.end_of_file_fails) return Step::kComplete;
        status = kErrorHandleEof;
        return Step::kFailed;
      } else if (file.pipe) {
        if (t.done > 0) return Step::kComplete;
        status = kErrorBrokenPipe;  // every writer has closed its end
        return Step::kFailed;
      } else if (!hung_up && !hung_up_now(file.fd)) {
        return Step::kComplete;  // a zero-length transfer from the device
      }
      status = kErrorDeviceNotConnected;
      return Step::kFailed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!hung_up) return Step::kPending;
      status = kErrorDeviceNotConnected;
      return Step::kFailed;
    }
    status = error_from_errno(errno);
    return Step::kFailed;
  }
}

// With the file's mutex held.
void complete_locked(File& file, PendingIo& op, ErrorCode status) {
  op.completed = true;
  op.overlapped->internal = status;
  op.overlapped->internal_high = op.transfer.done;
  auto& list = file.pending;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&op](const std::shared_ptr<PendingIo>& p) { return p.get() == &op; }),
             list.end());
  if (op.event != nullptr) signal_event(*op.event, &op);
}

void advance_locked(File& file, PendingIo& op, bool hung_up) {
  ErrorCode status = kErrorSuccess;
  switch (advance(file, op.transfer, hung_up, status)) {
    case Step::kComplete:
      complete_locked(file, op, kErrorSuccess);
      break;
    case Step::kFailed:
      complete_locked(file, op, status);
      break;
    case Step::kPending:
      break;
  }
}

// Milliseconds left until `deadline` for poll(); -1 for no deadline.
int poll_timeout(bool bounded, Clock::time_point deadline) {
  if (!bounded) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

enum class Drive { kCompleted, kTimedOut };

// Carries a pending operation on until it completes or `milliseconds` pass.
Drive drive(const std::shared_ptr<PendingIo>& op, std::uint32_t milliseconds) {
  const std::shared_ptr<File> file = op->file.lock();
  if (file == nullptr) return Drive::kCompleted;
  FileUse use(*file);
  if (!use) return Drive::kCompleted;  // closing completed it
  const bool bounded = milliseconds != kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  bool hung_up = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(file->mutex);
      if (!op->completed) advance_locked(*file, *op, hung_up);
      if (op->completed) return Drive::kCompleted;
    }
    const int timeout = poll_timeout(bounded, deadline);
    if (bounded && timeout == 0) return Drive::kTimedOut;
    pollfd fds[2] = {{file->fd, static_cast<short>(op->transfer.is_read ? POLLIN : POLLOUT), 0},
                     {file->cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      const ErrorCode status = error_from_errno(errno);
      std::lock_guard<std::mutex> lock(file->mutex);
      if (!op->completed) complete_locked(*file, *op, status);
      return Drive::kCompleted;
    }
    hung_up = ready > 0 && (fds[0].revents & kHangUp) != 0;
  }
}

// Scope of a thread waiting inside a blocking system call on `file`, where
// only a signal reaches it: registered so that a cancel or close sends one.
class SystemCallScope {
 public:
  explicit SystemCallScope(File& file) : file_(file) {
    system_call_interrupt_signal();  // its handler is in place before any wait
  }
  ~SystemCallScope() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(file_.mutex);
    auto& list = file_.in_system_call;
    list.erase(std::remove(list.begin(), list.end(), ::pthread_self()), list.end());
    file_.users_changed.notify_all();
  }
  SystemCallScope(const SystemCallScope&) = delete;
  SystemCallScope& operator=(const SystemCallScope&) = delete;

  // False when the file was cancelled: nothing may start then.
  bool enter() {
    std::lock_guard<std::mutex> lock(file_.mutex);
    if (file_.cancelled || file_.closed) return false;
    file_.in_system_call.push_back(::pthread_self());
    entered_ = true;
    return true;
  }
  bool cancelled() {
    std::lock_guard<std::mutex> lock(file_.mutex);
    return file_.cancelled || file_.closed;
  }

 private:
  File& file_;
  bool entered_ = false;
};

// A blocking write to a device, made as one blocking call so the driver can
// move the whole block in its own loop. The printer driver takes at most one
// transfer per non-blocking write, and waking up for each of them roughly
// halves the throughput. Leaves whatever it could not do (a signal cut it
// short, another thread made the descriptor non-blocking again) to the
// polling loop, which also waits for the last transfer to be sent.
bool write_inside_driver(File& file, Transfer& t, ErrorCode& status) {
  SystemCallScope scope(file);
  if (!scope.enter()) {
    status = kErrorOperationAborted;
    return false;
  }
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return true;
  bool ok = true;
  while (t.done < t.count) {
    const ssize_t n = ::write(file.fd, t.buffer + t.done, t.count - t.done);
    if (n > 0) t.done += static_cast<std::uint32_t>(n);
    // A signal ends the call early, with or without a part written.
    if (n > 0 || (n < 0 && errno == EINTR)) {
      if (!scope.cancelled()) continue;
      status = kErrorOperationAborted;
      ok = false;
    }
    // Any other outcome is the polling loop's to meet and report.
    break;
  }
  ::fcntl(file.fd, F_SETFL, flags);
  return ok;
}

// A read or write without an overlapped record: waits as long as it takes,
// unless cancel_io or close_handle ends it.
bool blocking_transfer(File& file, Transfer& t, std::uint32_t* done) {
  FileUse use(file);
  if (!use) return fail(kErrorInvalidHandle);
  {
    std::lock_guard<std::mutex> lock(file.mutex);
    if (file.cancelled) return fail(kErrorOperationAborted);
  }
  if (file.synchronous && !file.regular && !t.is_read) {
    ErrorCode status = kErrorSuccess;
    const bool ok = write_inside_driver(file, t, status);
    if (done != nullptr) *done = t.done;
    if (!ok) return fail(status);
  }
  bool hung_up = false;
  for (;;) {
    ErrorCode status = kErrorSuccess;
    const Step step = advance(file, t, hung_up, status);
    if (done != nullptr) *done = t.done;
    if (step == Step::kComplete) return true;
    if (step == Step::kFailed) return fail(status);
    pollfd fds[2] = {{file.fd, static_cast<short>(t.is_read ? POLLIN : POLLOUT), 0},
                     {file.cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::lock_guard<std::mutex> lock(file.mutex);
      if (file.cancelled || file.cancel_generation != use.generation()) {
        return fail(kErrorOperationAborted);
      }
    }
    hung_up = (fds[0].revents & kHangUp) != 0;
  }
}

// The request's event, if any, has been reset already (stream.cpp), before
// file.mutex is taken.
bool start_overlapped(File& file, Transfer t, const IoRequest& request) {
  Overlapped* const overlapped = request.overlapped;
  std::uint32_t* const done = request.done;
  const std::shared_ptr<Event>& event = request.event;
  FileUse use(file);
  if (!use) return fail(kErrorInvalidHandle);

  std::lock_guard<std::mutex> lock(file.mutex);
  overlapped->internal = kStatusPending;
  overlapped->internal_high = 0;
  ErrorCode status = kErrorOperationAborted;
  Step first = Step::kFailed;
  if (!file.cancelled) first = advance(file, t, false, status);
  switch (first) {
    case Step::kComplete:
      overlapped->internal = kErrorSuccess;
      overlapped->internal_high = t.done;
      if (done != nullptr) *done = t.done;
      if (event != nullptr) signal_event(*event);
      return true;
    case Step::kFailed:
      overlapped->internal = status;
      overlapped->internal_high = t.done;
      return fail(status);
    case Step::kPending:
      break;
  }
  try {
    auto op = std::make_shared<PendingIo>();
    op->file = std::static_pointer_cast<File>(file.shared_from_this());
    op->event = event;
    op->overlapped = overlapped;
    op->transfer = t;
    file.pending.push_back(op);
    if (event != nullptr) {
      std::lock_guard<std::mutex> event_lock(event->mutex);
      event->pending = std::move(op);
      event->changed.notify_all();
    }
  } catch (const std::bad_alloc&) {
    overlapped->internal = kErrorNotEnoughMemory;
    overlapped->internal_high = t.done;
    return fail(kErrorNotEnoughMemory);
  }
  return fail(kErrorIoPending);
}

// With file.mutex held: everything under way on `file` completes with
// `status`, and every poll on it wakes.
void abort_pending_io_locked(File& file, ErrorCode status) {
  file.wake_users_locked();
  // complete_locked takes each one out of the list.
  while (!file.pending.empty()) {
    const std::shared_ptr<PendingIo> op = file.pending.back();
    complete_locked(file, *op, status);
  }
}

}  // namespace

bool File::start(const IoRequest& request) {
  Transfer t;
  t.is_read = request.is_read;
  t.buffer = request.buffer;
  t.count = request.count;
  if (request.overlapped == nullptr) return blocking_transfer(*this, t, request.done);
  t.positioned = regular;
  t.position = (std::uint64_t{request.overlapped->offset_high} << 32) | request.overlapped->offset;
  t.end_of_file_fails = true;
  return start_overlapped(*this, t, request);
}

bool File::overlapped_result(Overlapped* overlapped, std::uint32_t* done, bool wait) {
  std::shared_ptr<PendingIo> op;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& candidate : pending) {
      if (candidate->overlapped == overlapped) op = candidate;
    }
    // While it is listed the file is open, so its descriptor is good here.
    if (op != nullptr && !wait) advance_locked(*this, *op, false);
  }
  if (op != nullptr && wait) drive(op, kInfinite);
  std::uintptr_t status;
  std::uintptr_t count;
  {
    std::lock_guard<std::mutex> lock(mutex);
    status = overlapped->internal;
    count = overlapped->internal_high;
  }
  if (done != nullptr) *done = static_cast<std::uint32_t>(count);
  if (status == kStatusPending) return fail(kErrorIoIncomplete);
  if (status != kErrorSuccess) return fail(static_cast<ErrorCode>(status));
  return true;
}

void File::cancel() {
  std::unique_lock<std::mutex> lock(mutex);
  cancelled = true;
  abort_pending_io_locked(*this, kErrorOperationAborted);
  interrupt_system_calls_locked(lock);
}

void File::close() {
  std::unique_lock<std::mutex> lock(mutex);
  if (closed) return;
  closed = true;
  abort_pending_io_locked(*this, kErrorOperationAborted);
  users_changed.notify_all();  // callers waiting to enter give up
  interrupt_system_calls_locked(lock);
  users_changed.wait(lock, [this] { return users == 0; });
  ::close(fd);
  fd = -1;
}

std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds) {
  const std::shared_ptr<Event> event = handle_table().find_as<Event>(h);
  if (event == nullptr) {
    fail(kErrorInvalidHandle);
    return kWaitFailed;
  }
  const bool bounded = milliseconds != kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::shared_ptr<PendingIo> op;
    {
      std::unique_lock<std::mutex> lock(event->mutex);
      for (;;) {
        if (event->signalled) {
          if (!event->manual_reset) event->signalled = false;
          return kWaitObject0;
        }
        if (event->pending != nullptr) break;
        if (const std::shared_ptr<EventDriver> driver = event->driver.lock()) {
          lock.unlock();
          driver->drive_until_set(*event, bounded, deadline);
          lock.lock();
          if (!event->signalled && bounded && Clock::now() >= deadline) return kWaitTimeout;
          continue;
        }
        if (!bounded) {
          event->changed.wait(lock);
        } else if (event->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                   !event->signalled && event->pending == nullptr) {
          return kWaitTimeout;
        }
      }
      op = event->pending;
    }
    std::uint32_t left = kInfinite;
    if (bounded) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = static_cast<std::uint32_t>(std::max<long long>(ms, 0));
    }
    if (drive(op, left) == Drive::kTimedOut) return kWaitTimeout;
    // Completed: normally the event is set now. If the operation ended without
    // setting it (its file vanished), it must not be driven again.
    std::lock_guard<std::mutex> lock(event->mutex);
    if (event->pending == op) event->pending.reset();
  }
}

void sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace qv::os::linux_impl
