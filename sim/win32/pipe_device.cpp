#include "sim/win32/pipe_device.h"

#include <algorithm>
#include <utility>

#include "sim/win32/system_error.h"
#include "sim/win32/windows_api.h"
#include "usb/device_contract.h"

namespace qv::sim {
namespace {

// Big enough that a client's megabyte write drains in few reads.
constexpr DWORD kReadBufferSize = 256 * 1024;
// Replies are 8 bytes unless --reply says otherwise; a longer one simply
// waits for the client to read.
constexpr DWORD kReplyBufferSize = 4096;
// One write call's share of a long reply.
constexpr std::size_t kMaxWriteSize = 64 * 1024;
// A pipe that keeps refusing to listen is retried at this pace, not in a
// tight loop.
constexpr unsigned kListenRetryMs = 10;

// What Windows puts in the path of a device that reports no serial number:
// an instance id made up from the port it sits on.
constexpr char kPortInstanceId[] = "5&22954613&0&1";

enum class Io { kDone, kFailed, kStopped, kTimedOut };

// Finishes an overlapped step on `pipe` that returned `issued`: waits for it
// unless it is done, up to `timeout_ms`, and takes it back when `stop` is set
// first or the time runs out; a step that finished all the same is done.
// kFailed leaves the step's error as the last error.
Io complete(HANDLE pipe, HANDLE stop, OVERLAPPED& overlapped, BOOL issued, DWORD& done,
            DWORD timeout_ms = INFINITE) {
  if (!issued) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      SetLastError(error);
      return Io::kFailed;
    }
    HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0) {
      // The buffer must outlive the step: cancel it and wait until it ended.
      CancelIoEx(pipe, &overlapped);
      if (GetOverlappedResult(pipe, &overlapped, &done, TRUE) && done != 0) return Io::kDone;
      return woke == WAIT_TIMEOUT ? Io::kTimedOut : Io::kStopped;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &done, FALSE) ? Io::kDone : Io::kFailed;
}

// --reply-delay does not apply to pipes: replies go out when made.
Options without_reply_delay(Options options) {
  options.reply_delay_ms = 0;
  return options;
}

// An overlapped step's record, on the device's own event.
OVERLAPPED overlapped_on(os::Handle event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = native(event);
  ResetEvent(overlapped.hEvent);
  return overlapped;
}

}  // namespace

bool check_pipe_device_options(const Options& options, std::string* error) {
  if (options.mode) {
    *error = "--mode: a named pipe has no device node permissions; not available on Windows";
    return false;
  }
  if (options.zero_length) {
    *error =
        "--zero-length: a named pipe cannot complete reads with zero bytes; not available on "
        "Windows";
    return false;
  }
  if (options.vanish_after && options.devices > 1) {
    // The list numbers the pipes by place: one device leaving it would move
    // the others' pipes.
    *error = "--vanish-after: one of several devices cannot vanish on Windows; not with --devices";
    return false;
  }
  const std::size_t list_size = format_interface_list(pipe_device_interface_paths(options)).size();
  if (list_size > kMaxInterfaceListBytes) {
    *error = "--others " + std::to_string(options.others) + " and --devices " +
             std::to_string(options.devices) + ": the interface list would take " +
             std::to_string(list_size) + " bytes, more than the " +
             std::to_string(kMaxInterfaceListBytes) + " a reader accepts";
    return false;
  }
  return true;
}

std::vector<std::string> pipe_device_interface_paths(const Options& options) {
  // Every interface path ends in the interface class it is published under.
  const std::string class_suffix = std::string("#") + usb::kPrinterInterfaceClassText;
  std::vector<std::string> paths;
  paths.reserve(std::size_t{options.others} + options.devices);
  for (unsigned i = 0; i < options.others; ++i) {
    paths.push_back("\\\\?\\usb#vid_1234&pid_5678#OTHER" + std::to_string(i) + class_suffix);
  }
  for (unsigned position = 0; position < options.devices; ++position) {
    const Options device = device_options(options, position);
    paths.push_back(std::string("\\\\?\\usb#vid_0525&pid_a701#") +
                    (device.no_serial ? kPortInstanceId : device.serial.c_str()) + class_suffix);
  }
  return paths;
}

PipeDevice::PipeDevice(Options options)
    : ExchangeLoop(without_reply_delay(std::move(options)), *this, kReadBufferSize) {}

PipeDevice::~PipeDevice() { stop(); }

bool PipeDevice::start(const std::string& root, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  start_error_ = 0;
  if (refuse_start(root, "no pipe name given", error)) return false;
  if (!check_pipe_device_options(options(), error)) return false;
  stop();  // a second start() after stop() begins from nothing
  root_ = root;
  paths_ = pipe_device_interface_paths(options());
  const std::size_t place = std::size_t{options().others} + options().position;
  interface_path_ = paths_[place];
  pipe_name_ = options().pipe_name.empty() ? simulated_pipe_name(root_, place)
                                           : "\\\\.\\pipe\\" + options().pipe_name;

  auto fail = [this](std::string* out, std::string text) {
    *out = std::move(text);
    release();
    return false;
  };
  // Takes the failed call's error before anything else can change it.
  auto system_failure = [this](const std::string& what, const std::string& name) {
    start_error_ = GetLastError();
    return failure(what, name, start_error_);
  };

  start_error_ = open_record(error);
  if (start_error_ != 0) return fail(error, *error);
  stop_event_ = neutral(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  io_event_ = neutral(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!os::is_valid(stop_event_) || !os::is_valid(io_event_)) {
    return fail(error, system_failure("cannot make an event", ""));
  }
  // One instance only: the device serves one client at a time. The first
  // instance flag makes a name already taken (another simulator) an error
  // rather than a second server behind the same name.
  const DWORD buffer = options().pipe_buffer;
  pipe_ = neutral(CreateNamedPipeA(
      pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer != 0 ? buffer : kReplyBufferSize,
      buffer != 0 ? buffer : kReadBufferSize, 0, nullptr));
  if (!os::is_valid(pipe_)) {
    return fail(error, system_failure("cannot make the pipe", pipe_name_));
  }
  // The pipe exists before its interface is listed, so whoever finds the
  // interface can open it. Of several devices the first lists them all.
  if (options().position == 0 && !publisher_.start(root_, paths_)) {
    return fail(error, system_failure("cannot publish the interface list on", root_));
  }
  std::string thread_error;
  if (!start_loop(&thread_error)) return fail(error, thread_error);
  return true;
}

void PipeDevice::stop() {
  stop_loop();
  release();
}

void PipeDevice::release() {
  // The list goes first: nobody should find an interface whose pipe is gone.
  publisher_.stop();
  if (os::is_valid(pipe_)) DisconnectNamedPipe(native(pipe_));
  close_native(&pipe_);
  close_native(&stop_event_);
  close_native(&io_event_);
  close_record();
}

Transport::Link PipeDevice::connect() {
  HANDLE pipe = native(pipe_);
  while (WaitForSingleObject(native(stop_event_), 0) == WAIT_TIMEOUT) {
    OVERLAPPED overlapped = overlapped_on(io_event_);
    const BOOL issued = ConnectNamedPipe(pipe, &overlapped);
    if (!issued) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        ++connections_;
        return Link::kUp;
      }
      if (error == ERROR_NO_DATA) {
        // A presence test that came and went before we listened: it counts
        // as served, and the pipe must be reset before it can listen again.
        ++connections_;
        DisconnectNamedPipe(pipe);
        continue;
      }
    }
    DWORD ignored = 0;
    switch (complete(pipe, native(stop_event_), overlapped, issued, ignored)) {
      case Io::kDone:
        ++connections_;
        return Link::kUp;
      case Io::kStopped:
      case Io::kTimedOut:
        return Link::kStopped;
      case Io::kFailed:
        break;
    }
    if (!wait_until(Clock::now() + std::chrono::milliseconds(kListenRetryMs))) break;
  }
  return Link::kStopped;
}

Transport::Read PipeDevice::read(std::uint8_t* data, std::size_t size,
                                 std::optional<Clock::time_point> until, std::size_t* got) {
  HANDLE pipe = native(pipe_);
  DWORD timeout_ms = INFINITE;
  if (until) {
    const auto left = *until - Clock::now();
    timeout_ms =
        left <= Clock::duration::zero()
            ? 0
            : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  OVERLAPPED overlapped = overlapped_on(io_event_);
  DWORD done = 0;
  const BOOL issued = ReadFile(pipe, data, static_cast<DWORD>(size), &done, &overlapped);
  switch (complete(pipe, native(stop_event_), overlapped, issued, done, timeout_ms)) {
    case Io::kDone:
      *got = done;
      return done == 0 ? Read::kNothing : Read::kBytes;
    case Io::kTimedOut:
      return Read::kNothing;
    case Io::kStopped:
      return Read::kStopped;
    case Io::kFailed:
      break;
  }
  // A hang-up (ERROR_BROKEN_PIPE) ends the client as any other failure does.
  return Read::kLinkLost;
}

std::size_t PipeDevice::read_waiting(std::uint8_t* data, std::size_t size) {
  // Only what is in the pipe already: a peek says how much, so no read is
  // left waiting for bytes that may never come.
  HANDLE pipe = native(pipe_);
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return 0;
  OVERLAPPED overlapped = overlapped_on(io_event_);
  DWORD got = 0;
  const BOOL issued =
      ReadFile(pipe, data, std::min(available, static_cast<DWORD>(size)), &got, &overlapped);
  if (!issued && GetLastError() != ERROR_IO_PENDING) return 0;
  if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE)) return 0;
  return got;
}

Transport::Write PipeDevice::write(std::string_view data) {
  HANDLE pipe = native(pipe_);
  while (!data.empty()) {
    OVERLAPPED overlapped = overlapped_on(io_event_);
    DWORD done = 0;
    const BOOL issued =
        WriteFile(pipe, data.data(), static_cast<DWORD>(std::min(data.size(), kMaxWriteSize)),
                  &done, &overlapped);
    // A client that is not reading keeps the write pending until it reads,
    // hangs up, or the device stops.
    switch (complete(pipe, native(stop_event_), overlapped, issued, done)) {
      case Io::kDone:
        break;
      case Io::kStopped:
      case Io::kTimedOut:
        return Write::kStopped;
      case Io::kFailed:
        return Write::kLinkLost;
    }
    if (done == 0) return Write::kLinkLost;  // would never finish
    data.remove_prefix(done);
  }
  return Write::kDone;
}

bool PipeDevice::wait_until(Clock::time_point until) {
  const auto left = until - Clock::now();
  // Rounded up: waits are whole milliseconds here, and an early end would
  // let the device run ahead of its rate.
  const auto ms = left <= Clock::duration::zero()
                      ? 0
                      : std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return WaitForSingleObject(native(stop_event_), static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
}

void PipeDevice::hang_up() { DisconnectNamedPipe(native(pipe_)); }

bool PipeDevice::replies_may_be_unread() {
  return PeekNamedPipe(native(pipe_), nullptr, 0, nullptr, nullptr, nullptr) != 0;
}

void PipeDevice::withdraw() {
  // The device's interface leaves the list, which only ever vanishes with
  // one device, the last in it.
  publisher_.update(std::vector<std::string>(paths_.begin(), paths_.end() - 1));
}

void PipeDevice::unplug() {
  DisconnectNamedPipe(native(pipe_));
  close_native(&pipe_);
}

void PipeDevice::wake() { SetEvent(native(stop_event_)); }

}  // namespace qv::sim
