#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace qv::os {
namespace {

// What release() sends the process to end a wait. A real-time signal no
// one else uses: the file layer interrupts system calls with SIGRTMIN+2.
int release_signal() { return SIGRTMIN + 3; }

// What request_from_inside() sends the process.
int inside_request_signal() { return SIGRTMIN + 4; }

sigset_t taken_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, release_signal());
  sigaddset(&signals, inside_request_signal());
  return signals;
}

}  // namespace

struct StopSignals::State {
  std::atomic<bool> released{false};
  std::atomic<int> last{SIGINT};
  std::atomic<bool> asked_inside{false};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {}
StopSignals::~StopSignals() = default;

bool StopSignals::take(std::string* error) {
  const sigset_t signals = taken_signals();
  const int failed = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (failed != 0) {
    if (error != nullptr) *error = std::string("cannot take the stop signals: ") + strerror(failed);
    return false;
  }
  return true;
}

bool StopSignals::wait() {
  const sigset_t signals = taken_signals();
  while (!state_->released.load()) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == release_signal()) continue;  // the loop sees `released`
    state_->last.store(received == inside_request_signal() ? SIGPIPE : received);
    return true;
  }
  return false;
}

void StopSignals::release() {
  state_->released.store(true);
  // Blocked everywhere, the signal stays pending until the waiter takes it,
  // even when it is sent before the wait starts.
  kill(getpid(), release_signal());
}

void StopSignals::request_from_inside() {
  if (state_->asked_inside.exchange(true)) return;
  kill(getpid(), inside_request_signal());
}

void StopSignals::end_now() {
  const int signal_number = state_->last.load();
  // A broken pipe's default would end the program, but it is ignored.
  if (signal_number == SIGPIPE) _exit(128 + signal_number);
  // Let the signal do what it does when nobody takes it: its default, or the
  // handler a part of the program put there to clean up as it dies.
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

int StopSignals::exit_status() const { return 128 + state_->last.load(); }

void StopSignals::done() {}

}  // namespace qv::os
