// SIGINT and SIGTERM end quorvel-sim on Linux. They are blocked before any
// serving thread exists, so every thread inherits the mask and the signals
// wait for sigwait() instead of interrupting anyone.
#include <pthread.h>
#include <signal.h>

#include "sim/sim_program.h"

namespace qv::sim {
namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopRequest::StopRequest() = default;
StopRequest::~StopRequest() = default;

bool StopRequest::watch(std::string* /*error*/) {
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A parent that stops reading our output must not kill us before cleanup.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void StopRequest::wait() {
  const sigset_t signals = stop_signals();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
}

void StopRequest::done() {}

}  // namespace qv::sim
