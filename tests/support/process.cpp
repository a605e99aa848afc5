/*
 * Starts child processes and follows them through pipes, process ids and wait statuses. Programs
 * go through spawn(), which forks and executes with the given descriptors as standard streams;
 * OtherProgram forks without executing anything. The parent closes its copy of the child's pipe
 * end right after the start, because end of file is how it learns that the other side is done. The
 * classes set pid_ to -1 once the child is reaped, so their destructors neither signal nor wait
 * for it again.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qv::test {
namespace {

// The pointers lead into the strings' own buffers, so the vector must outlive the result
// unchanged. The closing null is the end mark execve() needs.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) {
      // Compares the name with its '=': TMPDIR=/a and TMPDIR=/b agree in their first 7 characters,
      // while TMPDIR2=/a does not match and stays. Extras must therefore contain a '='.
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// fork + exec with stdout/stderr into the given descriptors.
int spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out_fd,
          int err_fd, int in_fd = -1) {
  // All allocation happens before fork(), so the child only has to make calls that are allowed
  // between fork and exec.
  std::vector<std::string> envs = environment_with(env);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(envs);
  const pid_t pid = fork();
  if (pid == 0) {
    // Copies made by dup2() do not carry close-on-exec, so these three stay open in the program
    // while the O_CLOEXEC originals go.
    dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // As from an interactive shell, whatever the test runner set.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    // A program that could not be executed shows as exit code 127, as in a shell. _exit() leaves
    // the test's copied stdio buffers and exit handlers alone.
    _exit(127);
  }
  return pid;
}

// Takes the status of an ended child: exit(3) gives 3, death by SIGKILL (9) gives 137.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True once process `pid` has a handler of its own for `signal_number`
// (the SigCgt mask of /proc/PID/status).
bool catches_signal(int pid, int signal_number) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Bit n - 1 stands for signal n: SIGTERM (15) is looked up in bit 14, mask 0x4000.
    return ((mask >> (signal_number - 1)) & 1u) != 0;
  }
  return false;
}

// The built-in device's folders in `dir` (the toolkit may keep its own there).
std::vector<std::string> simulated_folders(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("quorvel-simulated-", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace

Interrupted interrupt_once_simulating(const std::vector<std::string>& argv, int signal_number,
                                      const std::vector<std::string>& env) {
  Interrupted result;
  // A fresh folder, so whatever is found in it comes from this run. It is removed on return, which
  // is why folders_left is filled before.
  TempDir tmp;
  std::vector<std::string> environment = env;
  environment.push_back("TMPDIR=" + tmp.path());
  const int pid = start_process(argv, environment);
  if (pid <= 0) return result;
  // A program under a sanitizer (or the toolkit's start) may take a while.
  result.was_ready = eventually(
      [&] { return !simulated_folders(tmp.path()).empty() && catches_signal(pid, signal_number); },
      3 * kPatienceMs);
  // Sent even when patience ran out; was_ready tells the test whether the handler was in place in
  // time.
  kill(pid, signal_number);
  result.exit_code = wait_process(pid);
  result.folders_left = simulated_folders(tmp.path());
  return result;
}

Outcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return Child(argv, env).finish();
}

int run_into_closed_pipe(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::size_t take, const std::function<void()>& reader_gone) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // Closed before the start, so even the program's first write finds a pipe without a reader.
  if (take == 0) close(out[0]);
  const int pid = spawn(argv, env, out[1], out[1]);
  close(out[1]);
  if (take > 0) {
    // Up to `take` bytes, or fewer if the output ends first.
    std::size_t taken = 0;
    char buffer[256];
    while (pid > 0 && taken < take) {
      // The cap keeps the total at `take`: for 300, at most 256 bytes come first and then at most
      // 44.
      const ssize_t n = read(out[0], buffer, std::min(sizeof buffer, take - taken));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    close(out[0]);
  }
  // Runs while the program may still be going, so it can set off further output into the closed
  // pipe.
  if (reader_gone) reader_gone();
  return wait_process(pid);
}

int start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) return -1;
  const int pid = spawn(argv, env, null_out, null_out);
  close(null_out);
  return pid;
}

// A child can be collected once only; a second call for the same pid returns -1.
int wait_process(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return exit_code_of(status);
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  pid_ = spawn(argv, env, out_pipe[1], err_pipe[1], in_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::string Child::first_line() {
  while (out_so_far_.find('\n') == std::string::npos) {
    pollfd p = {out_, POLLIN, 0};
    // The patience starts anew for each piece of output that arrives.
    if (poll(&p, 1, kPatienceMs) <= 0) return "";
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return "";
    out_so_far_.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = out_so_far_.find('\n') + 1;
  std::string line = out_so_far_.substr(0, end);
  // What follows the line stays for the next call or for finish(): after "a\nb" the caller gets
  // "a\n" and "b" is kept.
  out_so_far_.erase(0, end);
  return line;
}

int Child::err_waiting() const {
  int waiting = 0;
  return err_ >= 0 && ioctl(err_, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// WNOWAIT leaves the child to be reaped by finish(). With WNOHANG waitid() also returns 0 while
// the child still runs, but si_pid then stays 0, hence the comparison.
bool Child::ended() const {
  siginfo_t info{};
  return pid_ > 0 &&
         waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

Outcome Child::finish(int give_up_ms) {
  Outcome outcome;
  if (pid_ <= 0) return outcome;
  // Begins with what first_line() read beyond the lines it returned.
  outcome.out = std::move(out_so_far_);
  out_so_far_.clear();
  // Both pipes are read to their end together, so a child that fills one
  // while the test waits on the other cannot stall.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0) {
    // The limit restarts with every piece of output, so it bounds silence and not the whole run;
    // -1 waits without limit.
    const int ready = poll(fds, 2, give_up_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      kill(pid_, SIGKILL);  // hung: what it wrote so far is kept
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll() skips negative descriptors, so the ended pipe no longer wakes the loop while the
        // other is still read.
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  close(out_);
  close(err_);
  out_ = err_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  outcome.exit_code = exit_code_of(status);
  return outcome;
}

SimProcess::SimProcess(const std::string& root, const std::vector<std::string>& options) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {QUORVEL_SIM_PATH, root};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = spawn(argv, {}, out_pipe[1], STDERR_FILENO);
  close(out_pipe[1]);
  // It says "ready" once a client may connect; give up after a generous while.
  std::string got;
  pollfd fd = {out_pipe[0], POLLIN, 0};
  while (got.find("ready\n") == std::string::npos && poll(&fd, 1, 2 * kPatienceMs) > 0) {
    char buf[256];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  // An exact match: other text before the word, or after it in the same read, leaves ready() false
  // while the process runs on until stop().
  ready_ = got == "ready\n";
}

SimProcess::~SimProcess() { stop(); }

// The code is stored at the first call, so later calls, the destructor's included, just return it;
// -1 if nothing was started.
int SimProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = exit_code_of(status);
    pid_ = -1;
  }
  return exit_code_;
}

// Two pipes link the processes: `ready` brings one byte back with the result of the open and lock,
// while `hold` carries no data and only its end of file tells the child to leave.
OtherProgram::OtherProgram(const std::string& path, int open_flags, bool lock) {
  int ready[2];
  int hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(hold, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(hold[1]);  // or the read below would never see the end
    const int fd = open(path.c_str(), open_flags | O_NOCTTY);
    // LOCK_NB makes a lock held elsewhere a '0' at once, where a blocking lock would leave the
    // constructor waiting.
    const char ok = (fd >= 0 && (!lock || flock(fd, LOCK_EX | LOCK_NB) == 0)) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char byte;
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  hold_ = hold[1];
  char ok = '0';
  // Blocks until the child reports; if it dies first, the pipe ends, read() returns 0 and holding_
  // stays false.
  holding_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
  close(ready[0]);
}

OtherProgram::~OtherProgram() { let_go(); }

// Closing comes first: the child sits in read() until this end is gone, so waiting before would
// never return. Repeated calls do nothing.
void OtherProgram::let_go() {
  if (hold_ >= 0) close(hold_);
  hold_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace qv::test
