// Other processes: the programs run to their end with their output captured,
// a program started in the background, quorvel-sim serving a folder, and
// another program holding a file or device node open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

struct Outcome {
  // The exit code, or 128 + the signal that ended it; -1 when it never ran.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] with `env` added to the environment (replacing variables of
// the same name) and waits for it, however long it takes.
Outcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Starts argv[0] in the background (output discarded, signals at their
// default actions); returns its process id or -1.
int start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Waits for it; the exit code, or 128 + the signal that ended it.
int wait_process(int pid);

// Runs argv[0] with `env`, its standard output and error into one pipe
// whose reader takes the first `take` bytes and goes (0: gone before the
// program starts), and waits for its end, however long it takes. Once the
// reader is gone `reader_gone` is called. The exit code, or 128 + the signal
// that ended it; -1 when it never ran.
int run_into_closed_pipe(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::size_t take, const std::function<void()>& reader_gone = {});

// A program with a built-in simulated device (--simulate), interrupted.
struct Interrupted {
  // Its device's folder was there and it caught the signal, in time.
  bool was_ready = false;
  // The exit code, or 128 + the signal that ended it; -1 when it never ran.
  int exit_code = -1;
  // The built-in device's folders ("quorvel-simulated-*") left in its TMPDIR.
  std::vector<std::string> folders_left;
};

// Starts argv[0] with `env` and a TMPDIR of its own, sends it
// `signal_number` once its built-in device's folder is in place and it has a
// handler for the signal (or patience has run out), and waits for its end.
Interrupted interrupt_once_simulating(const std::vector<std::string>& argv, int signal_number,
                                      const std::vector<std::string>& env = {});

// A program running in the background with its output on pipes; killed if
// still running when destroyed.
class Child {
 public:
  // Standard input is `in_fd` (the caller keeps its own copy), or /dev/null.
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 int in_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Standard output up to its first line end, included; "" when the output
  // ends first or no line comes within kPatienceMs.
  std::string first_line();
  // Bytes of standard error written and not read yet: a pipe the test
  // leaves unread fills, and the child's next write waits.
  int err_waiting() const;
  // True once it has ended, its output unread or not (it is not reaped:
  // finish() still collects it).
  bool ended() const;
  // Waits for the end and collects the rest of the output. With
  // `give_up_ms` >= 0 a child still running after that long without output
  // is killed (exit code 128 + SIGKILL): only a hang takes that long.
  Outcome finish(int give_up_ms = -1);

 private:
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_so_far_;
};

// quorvel-sim serving ROOT in the background until destroyed.
class SimProcess {
 public:
  SimProcess(const std::string& root, const std::vector<std::string>& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  int pid() const { return pid_; }
  // Asks it to stop (SIGTERM) and returns its exit code.
  int stop();

 private:
  int pid_ = -1;
  bool ready_ = false;
  int exit_code_ = -1;
};

// Another program holding a file or device node: a child process that opens
// it (and, with `lock`, takes the exclusive lock an exclusive user would)
// and keeps it until let go.
class OtherProgram {
 public:
  OtherProgram(const std::string& path, int open_flags, bool lock);
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // True once it has the file open (and locked).
  bool holding() const { return holding_; }
  // Closes the file and waits for the program's end.
  void let_go();

 private:
  int hold_ = -1;
  int pid_ = -1;
  bool holding_ = false;
};

}  // namespace qv::test
