#include "platform/win32/simulated_interfaces.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace qv::os::win32 {
namespace {

// The simulator's pipe may be between two clients for a moment after the
// presence test; the open waits this long for it rather than failing at once.
constexpr std::uint32_t kDevicePipeBusyWaitMs = 1000;
// The publisher gives up on a reader that neither reads nor hangs up.
constexpr std::uint32_t kPublisherClientTimeoutMs = 5000;
constexpr char kPipeSuffix[] = "\\PIPE01";

class Deadline {
 public:
  explicit Deadline(std::uint32_t ms) : end_(GetTickCount64() + ms) {}
  DWORD remaining() const {
    const ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(end_ - now, 0x7fffffff));
  }

 private:
  ULONGLONG end_;
};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char* a, std::size_t a_length, const std::string& b) {
  if (a_length != b.size()) return false;
  for (std::size_t i = 0; i < a_length; ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Opens a pipe as a client, waiting while all its instances are taken.
HANDLE open_pipe_client(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags, std::uint32_t busy_wait_ms) {
  const Deadline deadline(busy_wait_ms);
  for (;;) {
    HANDLE h = CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD error = GetLastError();
    const DWORD left = deadline.remaining();
    if (error != ERROR_PIPE_BUSY || left == 0) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    if (!WaitNamedPipeA(name.c_str(), left)) Sleep(std::min<DWORD>(left, 10));
  }
}

struct SimulatedSet {
  std::vector<std::string> paths;
};

// Sets are keyed by their own address: real device information sets are
// system heap addresses too, so the two kinds never share a value.
std::mutex sets_mutex;
std::map<Handle, std::unique_ptr<SimulatedSet>>& live_sets() {
  static std::map<Handle, std::unique_ptr<SimulatedSet>> sets;
  return sets;
}

// The number of interfaces in `set`, and the path at `index` when there is
// one; false when `set` is no simulated set.
bool look_up(Handle set, std::size_t index, std::size_t& count, std::string* path) {
  std::lock_guard<std::mutex> lock(sets_mutex);
  const auto found = live_sets().find(set);
  if (found == live_sets().end()) return false;
  count = found->second->paths.size();
  if (path != nullptr && index < count) *path = found->second->paths[index];
  return true;
}

bool has_list_end(const std::string& text) {
  std::vector<std::string> ignored;
  return parse_interface_list(text, ignored);
}

}  // namespace

std::string simulated_device_root() {
  char value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableA(kDeviceRootVariable, value, sizeof value);
  // Unset, empty, or too long to be a pipe name: no simulator.
  if (length == 0 || length >= sizeof value) return {};
  return std::string(value, length);
}

bool is_printer_interface_class(const Guid& guid) {
  return std::memcmp(&guid, &kPrinterInterfaceClass, sizeof guid) == 0;
}

std::string simulated_pipe_name(const std::string& root, std::size_t index) {
  return root + "-lp" + std::to_string(index);
}

std::string format_interface_list(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  return text + "\n";
}

bool parse_interface_list(const std::string& text, std::vector<std::string>& paths) {
  paths.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    if (length == 0) return true;
    paths.emplace_back(text, start, length);
    start = end + 1;
  }
}

bool read_interface_list(const std::string& root, std::uint32_t timeout_ms,
                         std::vector<std::string>& paths) {
  paths.clear();
  const Deadline deadline(timeout_ms);
  HANDLE pipe =
      open_pipe_client(root, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, timeout_ms);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  std::string text;
  bool complete = false;
  char chunk[4096];
  while (!complete && text.size() <= kMaxInterfaceListBytes) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD got = 0;
    BOOL ok = ReadFile(pipe, chunk, sizeof chunk, &got, &overlapped);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(event, deadline.remaining()) != WAIT_OBJECT_0) {
        // Silent publisher: take the read back before its buffer goes away.
        CancelIoEx(pipe, &overlapped);
      }
      ok = GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      error = ok ? ERROR_SUCCESS : GetLastError();
    }
    // A message-mode publisher hands its text over in pieces.
    if (!ok && error != ERROR_MORE_DATA) break;
    if (ok && got == 0 && deadline.remaining() == 0) break;
    text.append(chunk, got);
    complete = has_list_end(text);
  }
  CloseHandle(event);
  CloseHandle(pipe);
  if (!complete || text.size() > kMaxInterfaceListBytes) return false;
  return parse_interface_list(text, paths);
}

std::string simulated_pipe_for(const std::string& root, const std::vector<std::string>& paths,
                               const char* path) {
  const std::size_t length = std::strlen(path);
  const std::size_t suffix_length = sizeof kPipeSuffix - 1;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (equal_ignoring_case(path, length, paths[i])) return simulated_pipe_name(root, i);
    if (length == paths[i].size() + suffix_length &&
        equal_ignoring_case(path, paths[i].size(), paths[i]) &&
        equal_ignoring_case(path + paths[i].size(), suffix_length, kPipeSuffix)) {
      return simulated_pipe_name(root, i);
    }
  }
  return {};
}

Handle open_simulated_set(const std::string& root) {
  auto set = std::unique_ptr<SimulatedSet>(new (std::nothrow) SimulatedSet);
  if (!set) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
  // No publisher, or a broken list: the class simply has no devices present.
  read_interface_list(root, kInterfaceListTimeoutMs, set->paths);
  const Handle handle = reinterpret_cast<Handle>(set.get());
  {
    std::lock_guard<std::mutex> lock(sets_mutex);
    live_sets().emplace(handle, std::move(set));
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool is_simulated_set(Handle set) {
  const DWORD before = GetLastError();
  std::size_t count = 0;
  const bool found = look_up(set, 0, count, nullptr);
  SetLastError(before);
  return found;
}

bool enum_simulated_interface(Handle set, const Guid& interface_class, std::uint32_t index,
                              DeviceInterfaceData* data) {
  std::size_t count = 0;
  if (!look_up(set, index, count, nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (data == nullptr || data->size != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  if (!is_printer_interface_class(interface_class) || index >= count) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  data->class_guid = interface_class;
  data->flags = SPINT_ACTIVE;
  // Lets the detail request find the path again, as SetupAPI's own pointer does.
  data->reserved = static_cast<std::uintptr_t>(index) + 1;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool get_simulated_interface_detail(Handle set, const DeviceInterfaceData* data,
                                    DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                    std::uint32_t* required_size) {
  std::size_t count = 0;
  std::string path;
  const std::size_t index = data != nullptr ? data->reserved - 1 : 0;
  if (!look_up(set, index, count, &path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (data == nullptr || data->size != sizeof(SP_DEVICE_INTERFACE_DATA) || data->reserved == 0 ||
      data->reserved > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if ((detail == nullptr && detail_size != 0) ||
      (detail != nullptr && detail->size != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  const std::size_t needed =
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1;
  if (needed > 0xffffffffu) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (required_size != nullptr) *required_size = static_cast<std::uint32_t>(needed);
  if (detail == nullptr || detail_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(detail->device_path, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool destroy_simulated_set(Handle set) {
  std::unique_ptr<SimulatedSet> doomed;
  {
    std::lock_guard<std::mutex> lock(sets_mutex);
    const auto found = live_sets().find(set);
    if (found == live_sets().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    doomed = std::move(found->second);
    live_sets().erase(found);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool open_simulated_path(const char* path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t disposition, std::uint32_t flags, Handle& handle) {
  // Only interface-shaped names can be simulated; ordinary files are not
  // worth a round trip to the publisher.
  if (std::strncmp(path, "\\\\?\\", 4) != 0) return false;
  const std::string root = simulated_device_root();
  if (root.empty()) return false;
  std::vector<std::string> paths;
  if (!read_interface_list(root, kInterfaceListTimeoutMs, paths)) return false;
  const std::string pipe = simulated_pipe_for(root, paths, path);
  if (pipe.empty()) return false;
  handle = reinterpret_cast<Handle>(
      open_pipe_client(pipe, access, share, disposition, flags, kDevicePipeBusyWaitMs));
  return true;
}

// One thread serves the readers one after another. The next pipe instance is
// made before the current reader is served, so a reader arriving meanwhile
// waits (ERROR_PIPE_BUSY, then WaitNamedPipe) instead of finding no pipe.
struct InterfaceListPublisher::State {
  std::string root;
  std::mutex mutex;
  std::string text;
  HANDLE stop_event = nullptr;
  HANDLE listening = INVALID_HANDLE_VALUE;
  std::thread thread;

  HANDLE make_instance() const {
    return CreateNamedPipeA(root.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 64 * 1024, 4096, 0, nullptr);
  }

  // Waits for an overlapped step on `pipe`; false when stopped or timed out
  // (the step is then cancelled and finished).
  bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeout_ms) {
    HANDLE events[2] = {overlapped.hEvent, stop_event};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeout_ms);
    DWORD ignored = 0;
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      return false;
    }
    return true;
  }

  void serve(HANDLE pipe, HANDLE event) {
    std::string list;
    {
      std::lock_guard<std::mutex> lock(mutex);
      list = text;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD done = 0;
    if (!WriteFile(pipe, list.data(), static_cast<DWORD>(list.size()), &done, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return;
      if (!finish(pipe, overlapped, kPublisherClientTimeoutMs)) return;
    }
    // Hanging up at once could drop text the reader has not taken yet; wait
    // for the reader to close its end (the read then fails).
    char ignored[64];
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ResetEvent(event);
    while (ReadFile(pipe, ignored, sizeof ignored, &done, &overlapped)) {
      ResetEvent(event);
    }
    if (GetLastError() == ERROR_IO_PENDING) finish(pipe, overlapped, kPublisherClientTimeoutMs);
  }

  void run() {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE pipe = listening;
    listening = INVALID_HANDLE_VALUE;
    while (event != nullptr && pipe != INVALID_HANDLE_VALUE &&
           WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      ResetEvent(event);
      bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
      if (!connected) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (error == ERROR_IO_PENDING) {
          DWORD ignored = 0;
          connected = finish(pipe, overlapped, INFINITE) &&
                      GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
        }
      }
      HANDLE next = make_instance();
      if (connected) serve(pipe, event);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      pipe = next;
    }
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    if (event != nullptr) CloseHandle(event);
  }
};

InterfaceListPublisher::~InterfaceListPublisher() { stop(); }

bool InterfaceListPublisher::start(const std::string& root, const std::vector<std::string>& paths) {
  stop();
  auto state = std::make_unique<State>();
  state->root = root;
  state->text = format_interface_list(paths);
  state->stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (state->stop_event == nullptr) return false;
  // The first instance exists before start returns, so a reader right after
  // start finds the list.
  state->listening = state->make_instance();
  if (state->listening == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(state->stop_event);
    SetLastError(error);
    return false;
  }
  state_ = state.release();
  state_->thread = std::thread([s = state_] { s->run(); });
  return true;
}

void InterfaceListPublisher::update(const std::vector<std::string>& paths) {
  if (state_ == nullptr) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->text = format_interface_list(paths);
}

void InterfaceListPublisher::stop() {
  if (state_ == nullptr) return;
  SetEvent(state_->stop_event);
  if (state_->thread.joinable()) state_->thread.join();
  CloseHandle(state_->stop_event);
  delete state_;
  state_ = nullptr;
}

}  // namespace qv::os::win32
