/*
 * Runs a program on a terminal made by forkpty() and keeps the master end for the test. Output
 * gathers in output_ through read_ready(), which wait_for() and wait_end() call in short slices
 * until a deadline on the steady clock. Nothing is read between those calls, so a test can leave
 * the terminal's buffer to fill. exit_code_ stays -1 until wait_end() has reaped the child.
 */
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, which poll() would take as no limit. Less than a millisecond left is cut to 0,
// and callers treat that as time up.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (std::string& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  std::vector<std::string> extra = env;
  extra.emplace_back("TERM=xterm");
  // The termios a terminal emulator gives: the defaults, Ctrl-S and Ctrl-Q
  // (IXON) included.
  const pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid == 0) {
    // putenv() keeps the pointer itself, so `extra` must live until execv(). TERM=xterm comes last
    // and wins over a TERM in `env`.
    for (std::string& e : extra) putenv(e.data());
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execv(c_args[0], c_args.data());
    _exit(127);
  }
  pid_ = pid;
  // Without O_NONBLOCK the loop in read_ready() would block once the waiting output is used up.
  if (master_ >= 0) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProcess::~PtyProcess() {
  // Once wait_end() has reaped the child, its pid may belong to another process and must not be
  // signalled.
  if (pid_ > 0 && exit_code_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::read_ready(int timeout_ms) {
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN, or EIO once the program's side closed
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool PtyProcess::wait_for(const std::string& text, int patience_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(patience_ms);
  for (;;) {
    // Searches everything read so far, so text that appeared before this call matches at once.
    if (output_.find(text) != std::string::npos) return true;
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    read_ready(left < 50 ? left : 50);
  }
}

void PtyProcess::type(const std::string& keys) {
  const ssize_t n = ::write(master_, keys.data(), keys.size());
  (void)n;
}

int PtyProcess::wait_end(int patience_ms, bool read_on) {
  if (exit_code_ >= 0) return exit_code_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(patience_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Picks up what the program wrote just before its end.
      if (read_on) read_ready(0);
      return exit_code_;
    }
    const int left = remaining_ms(deadline);
    if (left == 0) return -1;
    if (read_on) {
      // Reading doubles as the pause between two checks on the child.
      read_ready(left < 20 ? left : 20);
    } else {
      ::usleep(20000);
    }
  }
}

}  // namespace qv::test
