#include "sim/win32/interface_list.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/win32/windows_api.h"

namespace qv::sim {
namespace {

// The publisher gives up on a reader that neither reads nor hangs up.
constexpr std::uint32_t kPublisherClientTimeoutMs = 5000;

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

// Closes its handle when it goes, so no early return can leak one. Events
// come back as null on failure and pipes as INVALID_HANDLE_VALUE; either
// means it holds nothing.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

bool has_list_end(const std::string& text) {
  std::vector<std::string> ignored;
  return parse_interface_list(text, ignored);
}

}  // namespace

os::Handle open_pipe_client(const std::string& name, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition, std::uint32_t flags,
                            std::uint32_t busy_wait_ms) {
  const Deadline deadline(busy_wait_ms);
  for (;;) {
    HANDLE h = CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<os::Handle>(h);
    const DWORD error = GetLastError();
    const DWORD left = deadline.remaining();
    if (error != ERROR_PIPE_BUSY || left == 0) {
      SetLastError(error);
      return os::kInvalidHandle;
    }
    if (!WaitNamedPipeA(name.c_str(), left)) Sleep(std::min<DWORD>(left, 10));
  }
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
  const os::Handle client =
      open_pipe_client(root, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, timeout_ms);
  if (!os::is_valid(client)) return false;
  // Closed in reverse order: the event, then the pipe.
  const UniqueHandle pipe_owner(native(client));
  const UniqueHandle event_owner(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event_owner) return false;
  HANDLE pipe = pipe_owner.get();
  HANDLE event = event_owner.get();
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
  if (!complete || text.size() > kMaxInterfaceListBytes) return false;
  return parse_interface_list(text, paths);
}

// One thread takes the readers as they connect and hands each to a thread
// of its own, so a station's many readers at once (64 devices, each looking
// for its own) are served together instead of in turn behind one another's
// reading. The next pipe instance is made before the current reader is
// handed over, so a reader arriving meanwhile waits (ERROR_PIPE_BUSY, then
// WaitNamedPipe) instead of finding no pipe.
struct InterfaceListPublisher::State {
  std::string root;
  std::mutex mutex;
  std::string text;
  UniqueHandle stop_event;
  // The first instance, made by start() and taken over by the thread.
  UniqueHandle listening;
  std::thread thread;

  // A reader being served, on a system thread of its own: a thread made
  // through the thread library would leave its pooled handles behind as a
  // high-water mark of the readers at once, which reads as a leak.
  struct Reader {
    State* state = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    std::atomic<bool> done{false};
  };
  std::list<Reader> readers;  // only the accepting thread touches it

  HANDLE make_instance() const {
    return CreateNamedPipeA(root.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 64 * 1024, 4096, 0, nullptr);
  }

  // Waits for an overlapped step on `pipe`; false when stopped or timed out
  // (the step is then cancelled and finished).
  bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeout_ms) {
    HANDLE events[2] = {overlapped.hEvent, stop_event.get()};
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

  // Serves the connected `pipe` to its end, on a thread of its own where one
  // can be had (else here: the reader is still served, only in turn).
  void hand_over(UniqueHandle pipe) {
    reap(false);
    Reader& reader = readers.emplace_back();
    reader.state = this;
    reader.pipe = pipe.release();
    reader.thread = CreateThread(nullptr, 0, &serve_reader, &reader, 0, nullptr);
    if (reader.thread == nullptr) serve_reader(&reader);
  }

  static DWORD WINAPI serve_reader(void* context) {
    auto* reader = static_cast<Reader*>(context);
    reader->state->serve_to_end(reader->pipe);
    CloseHandle(reader->pipe);
    reader->pipe = INVALID_HANDLE_VALUE;
    reader->done.store(true, std::memory_order_release);
    return 0;
  }

  void serve_to_end(HANDLE pipe) {
    const UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (event) serve(pipe, event.get());
    DisconnectNamedPipe(pipe);
  }

  // Joins the readers that are done (all of them with `all`).
  void reap(bool all) {
    for (auto it = readers.begin(); it != readers.end();) {
      if (all || it->done.load(std::memory_order_acquire)) {
        if (it->thread != nullptr) {
          WaitForSingleObject(it->thread, INFINITE);
          CloseHandle(it->thread);
        }
        it = readers.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    const UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle pipe = std::move(listening);
    while (event && pipe && WaitForSingleObject(stop_event.get(), 0) == WAIT_TIMEOUT) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.get();
      ResetEvent(event.get());
      bool connected = ConnectNamedPipe(pipe.get(), &overlapped) != FALSE;
      if (!connected) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (error == ERROR_IO_PENDING) {
          DWORD ignored = 0;
          connected = finish(pipe.get(), overlapped, INFINITE) &&
                      GetOverlappedResult(pipe.get(), &overlapped, &ignored, FALSE);
        }
      }
      UniqueHandle next(make_instance());
      if (connected) {
        hand_over(std::move(pipe));
      } else {
        DisconnectNamedPipe(pipe.get());
      }
      pipe = std::move(next);
    }
    // The stop event ends every reader's wait.
    reap(true);
  }
};

InterfaceListPublisher::InterfaceListPublisher() = default;
InterfaceListPublisher::~InterfaceListPublisher() { stop(); }

bool InterfaceListPublisher::start(const std::string& root, const std::vector<std::string>& paths) {
  stop();
  auto state = std::make_unique<State>();
  state->root = root;
  state->text = format_interface_list(paths);
  state->stop_event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!state->stop_event) return false;
  // The first instance exists before start returns, so a reader right after
  // start finds the list.
  state->listening.reset(state->make_instance());
  if (!state->listening) {
    // Closing what was made must not change the error the caller reads.
    const DWORD error = GetLastError();
    state.reset();
    SetLastError(error);
    return false;
  }
  // The thread borrows the state: it lives on the heap and stop() joins the
  // thread before freeing it.
  state->thread = std::thread([s = state.get()] { s->run(); });
  state_ = std::move(state);
  return true;
}

void InterfaceListPublisher::update(const std::vector<std::string>& paths) {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->text = format_interface_list(paths);
}

void InterfaceListPublisher::stop() {
  if (!state_) return;
  SetEvent(state_->stop_event.get());
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

}  // namespace qv::sim
