// A program run on a pseudo-terminal, as a user's shell runs it: its
// standard input, output and error are the terminal, which has a window
// size, and the test plays the user at the other end: it reads what the
// terminal shows, or stops reading, or presses Ctrl-S.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

class PtyProcess {
 public:
  // Starts argv[0] with `env` added, on a terminal `columns` x `rows`
  // (TERM=xterm, as in a terminal emulator), as the leader of a session of
  // its own.
  PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, int columns,
             int rows);
  // Kills it if still running.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Reads what the program wrote until `text` is in it (true) or patience
  // runs out (false).
  bool wait_for(const std::string& text, int patience_ms);
  // Everything read so far.
  const std::string& output() const { return output_; }
  // Types `keys` on the terminal (Ctrl-S is "\x13", Ctrl-Q "\x11").
  void type(const std::string& keys);

  // Waits up to `patience_ms` for the end, reading on only if `read_on`;
  // the exit code or 128 + the signal, or -1 when it is still running.
  int wait_end(int patience_ms, bool read_on);

 private:
  void read_ready(int timeout_ms);

  int pid_ = -1;
  int master_ = -1;
  std::string output_;
  int exit_code_ = -1;
};

}  // namespace qv::test
