#include "sim/win32/pipe_device.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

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
// How long a device about to vanish lets the client collect replies already
// sent; a client that reads later finds them gone, as after a real unplug.
constexpr unsigned kReplyGraceMs = 1000;
constexpr unsigned kClientGonePollMs = 5;
// A pipe that keeps refusing to listen is retried at this pace, not in a
// tight loop.
constexpr unsigned kListenRetryMs = 10;

// What Windows puts in the path of a device that reports no serial number:
// an instance id made up from the port it sits on.
constexpr char kPortInstanceId[] = "5&22954613&0&1";

HANDLE native(os::Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
os::Handle neutral(HANDLE h) { return reinterpret_cast<os::Handle>(h); }

void close_native(os::Handle* h) {
  if (os::is_valid(*h)) CloseHandle(native(*h));
  *h = os::kInvalidHandle;
}

std::string system_text(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
      nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return text + " (system error " + std::to_string(code) + ")";
}

std::string failure(const std::string& what, const std::string& name, DWORD code) {
  return what + (name.empty() ? "" : " " + name) + ": " + system_text(code);
}

enum class Io { kDone, kFailed, kStopped };

// Finishes an overlapped step on `pipe` that returned `issued`: waits for it
// unless it is done, and takes it back when `stop` is set first. kFailed
// leaves the step's error as the last error.
Io complete(HANDLE pipe, HANDLE stop, OVERLAPPED& overlapped, BOOL issued, DWORD& done) {
  if (!issued) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      SetLastError(error);
      return Io::kFailed;
    }
    HANDLE events[2] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      // The buffer must outlive the step: cancel it and wait until it ended.
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &done, TRUE);
      return Io::kStopped;
    }
  }
  return GetOverlappedResult(pipe, &overlapped, &done, FALSE) ? Io::kDone : Io::kFailed;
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
    : options_(std::move(options)),
      model_(DeviceModel::Settings{options_.interval, options_.reply, options_.silent}),
      rate_(options_.rate) {}

PipeDevice::~PipeDevice() { stop(); }

bool PipeDevice::start(const std::string& root, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  start_error_ = 0;
  if (running()) {
    *error = "the device is already running";
    return false;
  }
  if (root.empty()) {
    *error = "no pipe name given";
    return false;
  }
  if (!check_pipe_device_options(options_, error)) return false;
  stop();  // a second start() after stop() begins from nothing
  vanished_ = false;
  root_ = root;
  paths_ = pipe_device_interface_paths(options_);
  const std::size_t place = std::size_t{options_.others} + options_.position;
  interface_path_ = paths_[place];
  pipe_name_ = options_.pipe_name.empty() ? simulated_pipe_name(root_, place)
                                          : "\\\\.\\pipe\\" + options_.pipe_name;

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

  if (!options_.record.empty()) {
    record_file_ = neutral(CreateFileA(options_.record.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!os::is_valid(record_file_)) {
      return fail(error, system_failure("cannot open", options_.record));
    }
  }
  stop_event_ = neutral(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  io_event_ = neutral(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!os::is_valid(stop_event_) || !os::is_valid(io_event_)) {
    return fail(error, system_failure("cannot make an event", ""));
  }
  // One instance only: the device serves one client at a time. The first
  // instance flag makes a name already taken (another simulator) an error
  // rather than a second server behind the same name.
  pipe_ = neutral(CreateNamedPipeA(
      pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
      options_.pipe_buffer != 0 ? options_.pipe_buffer : kReplyBufferSize,
      options_.pipe_buffer != 0 ? options_.pipe_buffer : kReadBufferSize, 0, nullptr));
  if (!os::is_valid(pipe_)) {
    return fail(error, system_failure("cannot make the pipe", pipe_name_));
  }
  // The pipe exists before its interface is listed, so whoever finds the
  // interface can open it. Of several devices the first lists them all.
  if (options_.position == 0 && !publisher_.start(root_, paths_)) {
    return fail(error, system_failure("cannot publish the interface list on", root_));
  }

  buffer_.resize(kReadBufferSize);
  replies_.reserve(16);
  try {
    thread_ = std::thread(&PipeDevice::serve, this);
  } catch (const std::system_error& e) {
    return fail(error, std::string("cannot start the serving thread: ") + e.what());
  }
  return true;
}

void PipeDevice::stop() {
  if (thread_.joinable()) {
    SetEvent(native(stop_event_));
    thread_.join();
  }
  release();
}

void PipeDevice::release() {
  // The list goes first: nobody should find an interface whose pipe is gone.
  publisher_.stop();
  if (os::is_valid(pipe_)) DisconnectNamedPipe(native(pipe_));
  close_native(&pipe_);
  close_native(&stop_event_);
  close_native(&io_event_);
  close_native(&record_file_);
}

void PipeDevice::serve() {
  while (WaitForSingleObject(native(stop_event_), 0) == WAIT_TIMEOUT && !vanished_) {
    if (!await_client()) continue;
    serve_client();
    if (vanished_) break;
    // Throws away what the client left unread and readies the pipe for the
    // next one.
    DisconnectNamedPipe(native(pipe_));
  }
}

bool PipeDevice::await_client() {
  HANDLE pipe = native(pipe_);
  OVERLAPPED overlapped{};
  overlapped.hEvent = native(io_event_);
  ResetEvent(overlapped.hEvent);
  const BOOL issued = ConnectNamedPipe(pipe, &overlapped);
  if (!issued) {
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      ++connections_;
      return true;
    }
    if (error == ERROR_NO_DATA) {
      // A presence test that came and went before we listened: it counts as
      // served, and the pipe must be reset before it can listen again.
      ++connections_;
      DisconnectNamedPipe(pipe);
      return false;
    }
  }
  DWORD ignored = 0;
  switch (complete(pipe, native(stop_event_), overlapped, issued, ignored)) {
    case Io::kDone:
      ++connections_;
      return true;
    case Io::kStopped:
      return false;
    case Io::kFailed:
      break;
  }
  pause(kListenRetryMs);
  return false;
}

void PipeDevice::serve_client() {
  HANDLE pipe = native(pipe_);
  if (options_.read_pause_ms && !pause(*options_.read_pause_ms)) return;
  while (true) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = native(io_event_);
    ResetEvent(overlapped.hEvent);
    DWORD got = 0;
    const BOOL issued =
        ReadFile(pipe, buffer_.data(), static_cast<DWORD>(rate_.read_size(buffer_.size())), &got,
                 &overlapped);
    // A hang-up (ERROR_BROKEN_PIPE) ends the client as any other failure does.
    if (complete(pipe, native(stop_event_), overlapped, issued, got) != Io::kDone) return;
    if (got == 0) continue;
    // At --rate the bytes stay in the device's hand until their time is up;
    // meanwhile the pipe's buffer fills and the client's writes wait.
    if (!pause_until(rate_.taken(got, RateLimit::Clock::now()))) {
      // Told to stop: the client counts these bytes as sent, and those
      // waiting in the pipe too.
      if (serve_chunk(got)) take_what_was_sent();
      return;
    }
    if (!serve_chunk(got)) return;
  }
}

void PipeDevice::take_what_was_sent() {
  // Only what is in the pipe already: a peek says how much, so no read is
  // left waiting for bytes that may never come.
  HANDLE pipe = native(pipe_);
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = native(io_event_);
    ResetEvent(overlapped.hEvent);
    DWORD got = 0;
    const BOOL issued = ReadFile(pipe, buffer_.data(), std::min<DWORD>(available, kReadBufferSize),
                                 &got, &overlapped);
    if (!issued && GetLastError() != ERROR_IO_PENDING) return;
    if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE) || got == 0) return;
    if (!serve_chunk(got)) return;
  }
}

bool PipeDevice::serve_chunk(std::size_t size) {
  bool vanishing = false;
  if (options_.vanish_after) {
    const std::uint64_t left = *options_.vanish_after - model_.bytes_received();
    if (size >= left) {
      // Bytes after the limit were never received by the device.
      size = static_cast<std::size_t>(left);
      vanishing = true;
    }
  }
  record(size);
  replies_.clear();
  model_.feed(buffer_.data(), size, replies_);
  bool client_there = true;
  for (const std::string& reply : replies_) {
    if (!send_reply(reply)) {
      client_there = false;
      break;
    }
  }
  if (vanishing) {
    if (client_there && !replies_.empty()) await_client_gone(kReplyGraceMs);
    vanish();
    return false;
  }
  return client_there;
}

bool PipeDevice::send_reply(const std::string& reply) {
  const std::vector<std::string_view> pieces = reply_pieces(reply, options_);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !pause(options_.chunk_pause_ms)) return false;
    if (!write_all(pieces[i].data(), pieces[i].size())) return false;
  }
  return true;
}

bool PipeDevice::write_all(const char* data, std::size_t size) {
  HANDLE pipe = native(pipe_);
  while (size > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = native(io_event_);
    ResetEvent(overlapped.hEvent);
    DWORD done = 0;
    const BOOL issued = WriteFile(pipe, data, static_cast<DWORD>(std::min(size, kMaxWriteSize)),
                                  &done, &overlapped);
    // A client that is not reading keeps the write pending until it reads,
    // hangs up, or the device stops.
    if (complete(pipe, native(stop_event_), overlapped, issued, done) != Io::kDone) return false;
    if (done == 0) return false;  // would never finish
    data += done;
    size -= done;
  }
  return true;
}

void PipeDevice::record(std::size_t size) {
  if (!os::is_valid(record_file_)) return;
  std::size_t written = 0;
  while (written < size) {
    DWORD done = 0;
    if (!WriteFile(native(record_file_), buffer_.data() + written,
                   static_cast<DWORD>(size - written), &done, nullptr) ||
        done == 0) {
      // The record is a test aid; a full disk must not take the device down.
      close_native(&record_file_);
      return;
    }
    written += done;
  }
}

bool PipeDevice::pause(unsigned milliseconds) {
  return WaitForSingleObject(native(stop_event_), milliseconds) == WAIT_TIMEOUT;
}

bool PipeDevice::pause_until(RateLimit::Clock::time_point until) {
  const auto left = until - RateLimit::Clock::now();
  if (left <= RateLimit::Clock::duration::zero()) return true;
  // Rounded up: waits are whole milliseconds here, and an early end would
  // let the device run ahead of its rate.
  return pause(static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void PipeDevice::await_client_gone(unsigned milliseconds) {
  // Closing the pipe throws away what the client has not read yet. Nothing
  // tells the server when the client has read, but a client that has its
  // reply hangs up soon after; peeking fails once it has.
  for (unsigned waited = 0; waited < milliseconds; waited += kClientGonePollMs) {
    if (!PeekNamedPipe(native(pipe_), nullptr, 0, nullptr, nullptr, nullptr)) return;
    if (!pause(kClientGonePollMs)) return;
  }
}

void PipeDevice::vanish() {
  // As an unplug: the interface leaves the list first, so a client that
  // reacts to the hang-up by looking again finds nothing. Flagged before the
  // hang-up, so whoever sees the hang-up sees the flag.
  publisher_.update(std::vector<std::string>(paths_.begin(), paths_.end() - 1));
  vanished_ = true;
  DisconnectNamedPipe(native(pipe_));
  close_native(&pipe_);
}

}  // namespace qv::sim
