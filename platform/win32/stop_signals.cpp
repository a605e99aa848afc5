#include "platform/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/win32/console_events.h"

namespace qv::os {
namespace {

// How long a closing console is held for the program to wind down; Windows
// ends the process itself after about 5 s.
constexpr DWORD kCloseGraceMs = 4500;

// The handler is a plain function the system calls on a thread of its own:
// what it shares with the program lives here, made once and never freed,
// since the handler may run while the program ends.
HANDLE requests = nullptr;  // a semaphore: one count a request
HANDLE released = nullptr;  // manual reset: the program is done waiting
HANDLE wound_down = nullptr;

// Whether a stop has been asked for already: a console closed after Ctrl-C
// is the same stop, not the second request that ends the program at once.
std::atomic<bool> stop_asked{false};

void make_shared_objects() {
  static const bool made = [] {
    requests = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wound_down = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return true;
  }();
  (void)made;
}

// A stop from the service (through its inherited event): the same request
// as Ctrl-C, and never a second one.
void ask_stop() {
  make_shared_objects();
  if (!stop_asked.exchange(true)) ReleaseSemaphore(requests, 1, nullptr);
}

}  // namespace

BOOL WINAPI win32::on_console_event(DWORD event) {
  // Some user logging off says nothing about a station's transfers: carry
  // on. (Only a service sees this event; it is taken here, so the system's
  // default does not end the process.)
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!(closing && stop_asked.load())) ReleaseSemaphore(requests, 1, nullptr);
  stop_asked.store(true);
  // After a close or shut-down the system ends the process as soon as this
  // returns: hold it until the program has said its last.
  if (closing) WaitForSingleObject(wound_down, kCloseGraceMs);
  return TRUE;
}

struct StopSignals::State {
  std::atomic<bool> asked_inside{false};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {}
StopSignals::~StopSignals() = default;

bool StopSignals::take(std::string* error) {
  make_shared_objects();
  // The Windows service runs the command as its child and stops it through
  // an event the child inherits: its stop is a request as Ctrl-C is.
  static const bool watching_service = [] {
    const char* inherited = std::getenv("QUORVEL_STOP_HANDLE");
    if (inherited == nullptr) return false;
    auto* event = reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(std::strtoull(inherited, nullptr, 10)));
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* stop) -> DWORD {
          if (WaitForSingleObject(stop, INFINITE) == WAIT_OBJECT_0) ask_stop();
          return 0;
        },
        event, 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
  }();
  (void)watching_service;
  if (requests == nullptr || released == nullptr || wound_down == nullptr ||
      !SetConsoleCtrlHandler(win32::on_console_event, TRUE)) {
    if (error != nullptr) {
      *error = "cannot watch for Ctrl+C (system error " + std::to_string(GetLastError()) + ")";
    }
    return false;
  }
  return true;
}

bool StopSignals::wait() {
  const HANDLE events[2] = {released, requests};
  return WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void StopSignals::release() {
  if (released != nullptr) SetEvent(released);
}

void StopSignals::request_from_inside() {
  if (state_->asked_inside.exchange(true) || requests == nullptr) return;
  ReleaseSemaphore(requests, 1, nullptr);
}

// ExitProcess runs no exit handlers: the console gets its mode and its code
// page back here.
void StopSignals::end_now() {
  restore_console();
  ExitProcess(static_cast<UINT>(exit_status()));
}

// As a POSIX shell reports a program ended by Ctrl-C.
int StopSignals::exit_status() const { return state_->asked_inside.load() ? 141 : 130; }

void StopSignals::done() {
  if (wound_down != nullptr) SetEvent(wound_down);
}

}  // namespace qv::os
