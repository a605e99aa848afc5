// The console's stop requests as the system delivers them, through the
// handler StopSignals sets, called as the system calls it (a thread of its
// own for each event). Wine cannot close a console or log a user off from a
// script. The program here is the command line's: a StopListener whose first
// request starts the stop and whose second ends the program at once (130).
// Each case runs in a process of its own, since the requests are the
// process's.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/stop_listener.h"
#include "platform/win32/console_events.h"

namespace qv::test {
namespace {

// How long the program here takes to wind down after its stop, as a
// station's stop of its devices does: a second request in that time ends
// the program at once. Also how long a close is seen held.
constexpr DWORD kWindingDownMs = 500;
constexpr DWORD kPatienceMs = 10000;

DWORD WINAPI deliver(void* event) {
  return os::win32::on_console_event(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event)));
}

// The program: takes the requests, delivers `events` one after another, and
// says on standard error what it saw. Ends the process.
[[noreturn]] void run_program(const std::vector<DWORD>& events) {
  os::StopSignals signals;
  std::string error;
  if (!signals.take(&error)) {
    std::fprintf(stderr, "cannot take the requests: %s\n", error.c_str());
    std::_Exit(3);
  }
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> handlers;
  {
    cli::StopListener listener(signals, [stopped] { SetEvent(stopped); });
    for (DWORD event : events) {
      HANDLE handler = CreateThread(
          nullptr, 0, deliver, reinterpret_cast<void*>(static_cast<UINT_PTR>(event)), 0, nullptr);
      if (handler == nullptr) std::_Exit(4);
      handlers.push_back(handler);
      // Taken at once, unless the system is holding a close for the
      // program to finish.
      if (WaitForSingleObject(handler, kWindingDownMs) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "close held\n");
      }
    }
    // The devices wind down and say what each got.
    if (WaitForSingleObject(stopped, kWindingDownMs) == WAIT_OBJECT_0) {
      Sleep(kWindingDownMs);
      std::fprintf(stderr, "QV0001 Cancelled.\nQV0002 Cancelled.\n");
    } else {
      std::fprintf(stderr, "no stop\n");
    }
    std::fflush(stderr);
    signals.done();
  }
  // A close held is let go once the program is done, not at its limit.
  for (HANDLE handler : handlers) {
    if (WaitForSingleObject(handler, kPatienceMs) != WAIT_OBJECT_0) std::_Exit(5);
  }
  std::fprintf(stderr, "ended\n");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(ConsoleStopRequests, ACloseAfterAStopIsThatStopAndALogOffIsNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::vector<DWORD> events;
    int exit_code;
    const char* says;  // what standard error holds (a regular expression)
  };
  const char* const kLinesWritten = "close held\nQV0001 Cancelled.\nQV0002 Cancelled.\nended\n";
  const Case cases[] = {
      {"Ctrl-C, then the console closed", {CTRL_C_EVENT, CTRL_CLOSE_EVENT}, 0, kLinesWritten},
      {"Ctrl-C, then a shut-down", {CTRL_C_EVENT, CTRL_SHUTDOWN_EVENT}, 0, kLinesWritten},
      {"the console closed", {CTRL_CLOSE_EVENT}, 0, kLinesWritten},
      {"Ctrl-C twice", {CTRL_C_EVENT, CTRL_C_EVENT}, 130, ""},
      {"Ctrl-Break, then Ctrl-C", {CTRL_BREAK_EVENT, CTRL_C_EVENT}, 130, ""},
      {"a log-off", {CTRL_LOGOFF_EVENT}, 0, "^no stop\nended\n$"},
      {"a log-off, then Ctrl-C",
       {CTRL_LOGOFF_EVENT, CTRL_C_EVENT},
       0,
       "^QV0001 Cancelled.\nQV0002 Cancelled.\nended\n$"},
      {"Ctrl-C, then a log-off",
       {CTRL_C_EVENT, CTRL_LOGOFF_EVENT},
       0,
       "^QV0001 Cancelled.\nQV0002 Cancelled.\nended\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(run_program(c.events), ::testing::ExitedWithCode(c.exit_code), c.says);
  }
}

}  // namespace
}  // namespace qv::test
