/*
 * Starts programs for the tests, collects what they print and how they end, and provides temporary
 * folders and whole-file reading and writing. Each start goes through spawn(), which forks and
 * executes with the given output descriptors, and the callers differ in where the output goes and
 * who waits for the end. An exit code is the program's own, or 128 plus the signal number if a
 * signal ended it.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qv::test {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  // The pointers refer into the given strings, which must stay alive and unchanged until execve
  // has used them.
  std::vector<char*> out;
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
      // Compares names up to and including '=', so each extra entry must have one. QUORVEL_DEVICE=
      // therefore replaces only that variable and leaves QUORVEL_DEVICE_ROOT= alone.
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// fork + exec with stdout/stderr into the given descriptors.
int spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out_fd,
          int err_fd) {
  // Everything that allocates is done before fork: the tests use threads, and a child forked from
  // such a process may hang on a lock another thread held.
  std::vector<std::string> envs = environment_with(env);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(envs);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    // The copies made by dup2 do not carry O_CLOEXEC, so they survive execve while the original
    // pipe ends close.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    // As from an interactive shell, whatever the test runner set.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

Outcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const int pid = spawn(argv, env, out_pipe[1], err_pipe[1]);
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0) {
    // Both pipes are watched together, because a program that fills one while only the other is
    // read would block for good. poll skips entries whose descriptor is -1.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

int start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) return -1;
  const int pid = spawn(argv, env, null_out, null_out);
  close(null_out);
  return pid;
}

int wait_process(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  while (got.find("ready\n") == std::string::npos && poll(&fd, 1, 20000) > 0) {
    char buf[256];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  // The text may arrive in pieces and is gathered first, but must then be exactly this: other
  // output counts as not ready.
  ready_ = got == "ready\n";
}

SimProcess::~SimProcess() { stop(); }

int SimProcess::stop() {
  // After the first call pid_ is -1, so a later one, such as the destructor's, only returns the
  // stored code.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  return exit_code_;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // path_ stays empty if mkdtemp failed, and the error code keeps remove_all from throwing in a
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so a program started next sees
  // the whole content.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace qv::test
