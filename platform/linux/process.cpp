/*
 * Runs several copies of this program at once and gathers what they print, and separately writes
 * and removes private temporary files. run_self_side_by_side finds its own executable, builds one
 * environment for all children, starts each with start, drains their pipes in collect and only
 * then waits for their exit codes. That order matters: a child blocked on a full pipe would never
 * exit if it were waited for first. Failures come back as text, in the child's err or in *error.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace qv::os {
namespace {

// A pid of -1 means the child never started, a descriptor of -1 that the pipe is closed; collect
// and the final wait skip such entries.
struct Running {
  pid_t pid = -1;
  int out = -1;  // read ends of the child's standard output and error
  int err = -1;
};

std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Takes the descriptor by reference so that the -1 drops it from collect's next poll list.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string own_path(std::string* error) {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    *error = errno_text("cannot tell this program's own path", errno);
    return std::string();
  }
  return std::string(path, static_cast<std::size_t>(n));
}

// Starts one child with its output on two new pipes.
bool start(const std::string& program, ChildRun& child, char** envp, Running& running) {
  int out[2];
  int err[2];
  // Close-on-exec drops the original pipe ends in the child. The copies dup2 makes on standard
  // output and error do not carry the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    child.err = errno_text("cannot make a pipe", errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    child.err = errno_text("cannot make a pipe", errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& arg : child.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int result =
      ::posix_spawn(&running.pid, program.c_str(), &actions, nullptr, argv.data(), envp);
  // The parent also lets go of its write ends here. If it kept them, read would never report the
  // end of the output and collect would not return.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (result != 0) {
    // posix_spawn returns its error number instead of setting errno.
    child.err = errno_text("cannot start", result);
    ::close(out[0]);
    ::close(err[0]);
    running.pid = -1;
    return false;
  }
  running.out = out[0];
  running.err = err[0];
  return true;
}

// Reads every child's output until all pipes are at their end.
void collect(std::vector<ChildRun>& children, std::vector<Running>& running) {
  char buffer[4096];
  for (;;) {
    std::vector<pollfd> fds;
    // owners[k] tells whose pipe fds[k] is; the two lists grow together.
    std::vector<std::pair<std::size_t, bool>> owners;  // child, is standard output
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (running[i].out >= 0) {
        fds.push_back({running[i].out, POLLIN, 0});
        owners.emplace_back(i, true);
      }
      if (running[i].err >= 0) {
        fds.push_back({running[i].err, POLLIN, 0});
        owners.emplace_back(i, false);
      }
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      // Any event leads to a read, not just POLLIN: a pipe whose writer is gone may report only
      // POLLHUP, and the read returning 0 is what closes it.
      if (fds[k].revents == 0) continue;
      const auto [i, is_out] = owners[k];
      int& fd = is_out ? running[i].out : running[i].err;
      // One read per ready pipe cannot block, and the rest waits for the next round: 10000 bytes
      // take at least three reads of up to 4096.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (is_out ? children[i].out : children[i].err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    }
  }
}

}  // namespace

bool run_self_side_by_side(std::vector<ChildRun>& children,
                           const std::vector<std::string>& environment, std::string* error) {
  const std::string program = own_path(error);
  if (program.empty()) return false;
  // envp needs writable strings, so the caller's are copied. The copies must not be moved or
  // resized while envp points into them.
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  for (char** e = environ; *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - *e) : 0;
    bool replaced = false;
    for (const std::string& variable : environment) {
      // The comparison includes the '='. With "PATH=/x" given, an inherited "PATH=/bin" has
      // name_length 4, matches on the five characters "PATH=" and is dropped, while "PATHS=1" is
      // kept.
      if (name_length > 0 && variable.compare(0, name_length + 1, *e, name_length + 1) == 0) {
        replaced = true;
      }
    }
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  std::vector<Running> running(children.size());
  bool any = false;
  for (std::size_t i = 0; i < children.size(); ++i) {
    children[i].exit_code = -1;
    children[i].out.clear();
    children[i].err.clear();
    // One failed start does not stop the others; its reason stays in that child's err.
    if (start(program, children[i], envp.data(), running[i])) any = true;
  }
  collect(children, running);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (running[i].pid < 0) continue;
    int status = 0;
    while (::waitpid(running[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and keeps the -1 set above.
    if (WIFEXITED(status)) children[i].exit_code = WEXITSTATUS(status);
  }
  if (!any && error != nullptr && !children.empty()) *error = children.front().err;
  return any || children.empty();
}

// Returns the new file's path, which the caller hands to remove_temp_file when finished, or an
// empty string on failure.
std::string write_private_temp_file(const std::string& data, std::string* error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quorvel-send-XXXXXX";
  // mkstemp makes the file new and private (0600), whatever was there.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno_text("cannot make a temporary file", errno);
    return std::string();
  }
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from done. A failure removes the
  // partial file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = errno_text("cannot write a temporary file", n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::string();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return pattern;
}

// Accepts the empty path of a failed write_private_temp_file and does nothing.
void remove_temp_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace qv::os
