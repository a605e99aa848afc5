#include "platform/cancellable_backend.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace qv::os {

// One blocking write on a thread of its own. The system writes from `bytes`,
// the write's own copy, so a caller that gave it up may free or reuse its
// buffer at once.
struct CancellableBackend::BlockingWrite {
  Handle handle = kNoHandle;
  std::vector<std::uint8_t> bytes;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint32_t taken = 0;  // bytes the system has taken so far
  bool finished = false;
  bool ok = false;
  ErrorCode error = kErrorSuccess;
  bool given_up = false;
  // Closed by its caller while the system still held it: the handle closes
  // when the system lets go.
  bool close_when_finished = false;
};

namespace {

// The calling thread's last error, kept across a scope: a lock contended
// inside the scope may set another (winpthreads does), and the caller reads
// the call's own error next.
class KeepError {
 public:
  explicit KeepError(Backend& system) : system_(system), saved_(system.last_error()) {}
  ~KeepError() { system_.set_last_error(saved_); }
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;

 private:
  Backend& system_;
  ErrorCode saved_;
};

}  // namespace

// A read or write registered on its handle from its check of the cancel
// mark until its system call has returned. A cancel marks the handle (every
// later check fails) and repeats the system's cancel until no call is
// registered: a call that had passed the check is then either inside the
// system, where a later round reaches it, or already done.
class CancellableBackend::Call {
 public:
  Call(CancellableBackend& layer, Handle h) : layer_(layer), h_(h), entered_(layer.enter(h)) {}
  ~Call() {
    const KeepError keep(layer_.system_);
    if (entered_) layer_.leave(h_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // False, with kErrorOperationAborted as the last error, when cancelled.
  bool allowed() const {
    if (!entered_) layer_.system_.set_last_error(kErrorOperationAborted);
    return entered_;
  }

 private:
  CancellableBackend& layer_;
  Handle h_;
  bool entered_;
};

CancellableBackend::CancellableBackend(Backend& system, std::chrono::milliseconds reach)
    : system_(system), reach_(reach) {}

CancellableBackend::CancellableBackend(std::unique_ptr<Backend> system)
    : owned_(std::move(system)), system_(*owned_), reach_(kCancelReach) {}

CancellableBackend::~CancellableBackend() = default;

std::size_t CancellableBackend::writes_given_up() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return given_up_.size();
}

bool CancellableBackend::enter(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  State& s = states_[h];
  if (s.cancelled) return false;
  ++s.in_call;
  return true;
}

void CancellableBackend::leave(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(h);
  if (it == states_.end()) return;
  if (--it->second.in_call == 0 && !it->second.cancelled) states_.erase(it);
}

bool CancellableBackend::cancelled(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(h);
  return it != states_.end() && it->second.cancelled;
}

int CancellableBackend::mark(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  State& s = states_[h];
  s.cancelled = true;
  return s.in_call;
}

int CancellableBackend::in_call(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(h);
  return it == states_.end() ? 0 : it->second.in_call;
}

void CancellableBackend::forget(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  states_.erase(h);
}

// The driver holds these writes past the cancel's limit: their callers stop
// waiting for them, and they go on without anyone waiting.
void CancellableBackend::give_up_writes(Handle h) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(h);
  if (it == states_.end()) return;
  for (const std::shared_ptr<BlockingWrite>& job : it->second.writes) {
    {
      const std::lock_guard<std::mutex> job_lock(job->mutex);
      if (job->finished || job->given_up) continue;
      job->given_up = true;
    }
    job->changed.notify_all();
    given_up_.push_back(job);
  }
}

bool CancellableBackend::close_handle(Handle h) {
  bool taken_by_write = false;
  {
    const KeepError keep(system_);
    const std::lock_guard<std::mutex> lock(mutex_);
    // The mark goes first: the system hands a closed handle's value to the
    // next open at once, and another run's fresh handle must not start
    // cancelled.
    states_.erase(h);
    for (const std::shared_ptr<BlockingWrite>& job : given_up_) {
      if (job->handle != h) continue;
      const std::lock_guard<std::mutex> job_lock(job->mutex);
      if (job->finished) continue;
      // Closing a handle that a synchronous write still holds waits for
      // that write: the write closes it once the system lets go.
      job->close_when_finished = true;
      taken_by_write = true;
    }
  }
  if (taken_by_write) return true;
  return system_.close_handle(h);
}

bool CancellableBackend::read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                                   Overlapped* overlapped) {
  if (done != nullptr) *done = 0;
  const Call call(*this, h);
  if (!call.allowed()) return false;
  return system_.read_file(h, buffer, count, done, overlapped);
}

bool CancellableBackend::write_file(Handle h, const void* buffer, std::uint32_t count,
                                    std::uint32_t* done, Overlapped* overlapped) {
  if (done != nullptr) *done = 0;
  const Call call(*this, h);
  if (!call.allowed()) return false;
  if (overlapped != nullptr) return system_.write_file(h, buffer, count, done, overlapped);
  return write_blocking(h, buffer, count, done);
}

// A blocking write hands over the whole block: a device or pipe that takes
// less at a time gets the rest in further writes. `job` (when the write runs
// on a thread of its own) learns what was taken as it goes.
bool CancellableBackend::given_up(BlockingWrite* job) {
  if (job == nullptr) return false;
  const std::lock_guard<std::mutex> lock(job->mutex);
  return job->given_up;
}

bool CancellableBackend::write_in_pieces(Handle h, const std::uint8_t* bytes, std::uint32_t count,
                                         BlockingWrite* job, std::uint32_t* done) {
  std::uint32_t total = 0;
  *done = 0;
  do {
    if (total != 0 && (cancelled(h) || given_up(job))) {
      *done = total;
      system_.set_last_error(kErrorOperationAborted);
      return false;
    }
    std::uint32_t written = 0;
    if (!system_.write_file(h, bytes + total, count - total, &written, nullptr)) {
      *done = total + written;
      return false;
    }
    if (written == 0 && count != 0) {
      // Taking nothing and reporting success would loop for ever.
      *done = total;
      system_.set_last_error(kErrorWriteFault);
      return false;
    }
    total += written;
    if (job != nullptr) {
      const KeepError keep(system_);
      const std::lock_guard<std::mutex> lock(job->mutex);
      job->taken = total;
    }
  } while (total < count);
  *done = total;
  return true;
}

bool CancellableBackend::write_blocking(Handle h, const void* buffer, std::uint32_t count,
                                        std::uint32_t* done) {
  std::uint32_t ignored = 0;
  std::uint32_t& result_done = done != nullptr ? *done : ignored;
  const auto* first = static_cast<const std::uint8_t*>(buffer);
  std::shared_ptr<BlockingWrite> job;
  std::thread writer;
  try {
    job = std::make_shared<BlockingWrite>();
    job->handle = h;
    job->bytes.assign(first, first + count);
    // Listed before it starts, so that a cancel giving up on the handle's
    // writes cannot miss it.
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      states_[h].writes.push_back(job);
    }
    writer = std::thread([this, job] {
      std::uint32_t taken = 0;
      const bool ok =
          write_in_pieces(job->handle, job->bytes.data(),
                          static_cast<std::uint32_t>(job->bytes.size()), job.get(), &taken);
      const ErrorCode error = ok ? kErrorSuccess : system_.last_error();
      {
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->taken = taken;
        job->ok = ok;
        job->error = error;
        job->finished = true;
      }
      job->changed.notify_all();
      finish(job);
    });
  } catch (const std::exception&) {
    // No memory for the copy or no thread to be had: the write runs here, as
    // one the driver may hold for as long as it likes.
    if (job != nullptr) unlist(h, job);
    return write_in_pieces(h, first, count, nullptr, &result_done);
  }
  bool given_up = false;
  bool ok = false;
  ErrorCode error = kErrorSuccess;
  {
    std::unique_lock<std::mutex> lock(job->mutex);
    job->changed.wait(lock, [&] { return job->finished || job->given_up; });
    given_up = !job->finished;
    ok = job->ok;
    error = given_up ? kErrorOperationAborted : job->error;
    result_done = job->taken;
  }
  unlist(h, job);
  if (given_up) {
    writer.detach();
  } else {
    writer.join();
  }
  system_.set_last_error(ok ? kErrorSuccess : error);
  return ok;
}

void CancellableBackend::unlist(Handle h, const std::shared_ptr<BlockingWrite>& job) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(h);
  if (it == states_.end()) return;
  auto& writes = it->second.writes;
  writes.erase(std::remove(writes.begin(), writes.end(), job), writes.end());
}

// The writer's last step: a write given up on leaves the keep, closing the
// handle its caller closed meanwhile.
void CancellableBackend::finish(const std::shared_ptr<BlockingWrite>& job) {
  bool close = false;
  {
    const std::lock_guard<std::mutex> lock(job->mutex);
    close = job->close_when_finished;
  }
  if (close) {
    // A cancel that came meanwhile must not outlive the handle either.
    forget(job->handle);
    system_.close_handle(job->handle);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  given_up_.erase(std::remove(given_up_.begin(), given_up_.end(), job), given_up_.end());
}

bool CancellableBackend::cancel_io(Handle h) {
  const ErrorCode before = system_.last_error();
  int registered = mark(h);
  const auto deadline = std::chrono::steady_clock::now() + reach_;
  for (;;) {
    if (!system_.cancel_io(h)) {
      const ErrorCode error = system_.last_error();
      if (error == kErrorInvalidHandle) forget(h);
      system_.set_last_error(error);
      return false;
    }
    if (registered == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A call is still inside the driver, which has not let it go: the
      // transfer is not cancelled, and saying it was would leave its caller
      // waiting on it. A blocking write is given up on, so its caller ends.
      give_up_writes(h);
      system_.set_last_error(kErrorTimeout);
      return false;
    }
    // A call registered on `h` is on its way into the system or out of it;
    // the next round reaches it in there or finds it gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    registered = in_call(h);
  }
  system_.set_last_error(before);
  return true;
}

}  // namespace qv::os
