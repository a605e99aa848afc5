// Running the programs as whole processes: quorvel-sim in the background,
// quorvel-cli to completion with its output captured.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] with `env` added to the environment and waits for it.
Outcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Starts argv[0] in the background (output discarded, signals at their
// default actions); returns its process id or -1.
int start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// Waits for it; the exit code, or 128 + the signal that ended it.
int wait_process(int pid);

// quorvel-sim serving ROOT in the background until destroyed.
class SimProcess {
 public:
  SimProcess(const std::string& root, const std::vector<std::string>& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  // Asks it to stop (SIGTERM) and returns its exit code.
  int stop();

 private:
  int pid_ = -1;
  bool ready_ = false;
  int exit_code_ = -1;
};

// A fresh empty folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace qv::test
