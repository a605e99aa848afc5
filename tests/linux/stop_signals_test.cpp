// How a program with several devices at once takes its stop requests:
// SIGINT, SIGTERM and SIGHUP taken by one waiting thread instead of ending
// the program, each request once, a release that ends the wait, and the end
// at once that a second Ctrl-C asks for. Each case runs in a child process
// of its own, since taking the signals changes the whole process.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qv::os::testing {
namespace {

// What ended a child: its exit code, or kBySignal + the signal's number.
constexpr int kBySignal = 1000;

// Runs `body` in a child process: its exit code (0 when every check held,
// else the number of the check that failed), or kBySignal + the signal
// that ended it.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A hang ends the child rather than the test run.
    alarm(20);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kBySignal + WTERMSIG(status);
}

TEST(StopSignals, EachStopSignalIsTakenOnceAndGivesItsExitStatus) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const int result = in_child([signal_number] {
      StopSignals signals;
      std::string error;
      if (!signals.take(&error)) return 1;
      // Sent to the process while a thread of its own runs: it lands on
      // whichever thread the kernel picks, and is still only taken.
      std::atomic<bool> running{true};
      std::thread other([&running] {
        while (running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      kill(getpid(), signal_number);
      const bool taken = signals.wait();
      // A second request is a second wait's.
      kill(getpid(), signal_number);
      const bool taken_again = signals.wait();
      running = false;
      other.join();
      if (!taken || !taken_again) return 2;
      if (signals.exit_status() != 128 + signal_number) return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << "signal " << signal_number;
  }
}

TEST(StopSignals, AReleaseEndsTheWaitAndEveryLaterOne) {
  const int result = in_child([] {
    StopSignals signals;
    if (!signals.take(nullptr)) return 1;
    std::atomic<bool> waiting{false};
    bool got = true;
    std::thread waiter([&] {
      waiting = true;
      got = signals.wait();
    });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    signals.release();
    waiter.join();
    if (got) return 2;
    if (signals.wait()) return 3;  // later waits end at once
    return 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(StopSignals, AReleaseBeforeTheWaitIsNotLost) {
  const int result = in_child([] {
    StopSignals signals;
    if (!signals.take(nullptr)) return 1;
    signals.release();
    return signals.wait() ? 2 : 0;
  });
  EXPECT_EQ(result, 0);
}

TEST(StopSignals, EndNowEndsTheProgramAsTheSignalWould) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const int result = in_child([signal_number] {
      StopSignals signals;
      if (!signals.take(nullptr)) return 1;
      kill(getpid(), signal_number);
      if (!signals.wait()) return 2;
      signals.end_now();
    });
    // Ended by the signal itself, as a parent and a shell see it (not an
    // exit status that only looks like it).
    EXPECT_EQ(result, kBySignal + signal_number) << "signal " << signal_number;
  }
}

}  // namespace
}  // namespace qv::os::testing
