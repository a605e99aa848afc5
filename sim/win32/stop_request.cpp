// Ctrl+C, Ctrl+Break and the console closing end quorvel-sim on Windows,
// through a console control handler: a plain function, so what it shares
// with the program lives here.
#include <string>

#include "sim/sim_program.h"
#include "sim/win32/windows_api.h"

namespace qv::sim {
namespace {

// How long a closing console waits for the device to wind down.
constexpr DWORD kCloseGraceMs = 5000;

HANDLE stop_requested = nullptr;
HANDLE stopped = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(stop_requested);
  // After a close, log-off or shut-down the system ends the process once this
  // returns; hold it until the pipes are down.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(stopped, kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

StopRequest::StopRequest() = default;
// The handler may still run as the process ends; the events stay with it.
StopRequest::~StopRequest() = default;

bool StopRequest::watch(std::string* error) {
  stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop_requested == nullptr || stopped == nullptr ||
      !SetConsoleCtrlHandler(on_console_event, TRUE)) {
    *error = "cannot watch for Ctrl+C (system error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

void StopRequest::wait() { WaitForSingleObject(stop_requested, INFINITE); }

void StopRequest::done() { SetEvent(stopped); }

}  // namespace qv::sim
