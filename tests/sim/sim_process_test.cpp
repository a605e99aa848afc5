// The quorvel-sim program as other tests and people use it: a process that
// says "ready", serves, and cleans up on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "tests/sim/sim_test_util.h"

extern char** environ;

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

struct Outcome {
  bool exited = false;
  int code = -1;
  std::string out;
  std::string err;
};

class SimProcess {
 public:
  // Starts quorvel-sim with `args`, its output and errors on pipes.
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> all = {QUORVEL_SIM_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QUORVEL_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The first line of standard output, or "" when none came in time.
  std::string first_line() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) <= 0) return "";
      char buffer[64];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return "";
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n') + 1);
  }

  // Waits for the exit (killing it after patience runs out) and collects
  // what it wrote.
  Outcome finish() {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    int status = 0;
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return outcome;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.out = drain(out_);
    outcome.err = drain(err_);
    return outcome;
  }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(SimProcess, ServesUntilTerminatedThenCleansUp) {
  TempDir dir;
  const std::string root = dir.path() + "/dev-root";
  SimProcess sim({root, "--interval", "12:34:56", "--others", "2"});
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.first_line(), "ready\n");

  const int client = open((root + "/dev/usb/lp2").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(client, 0) << strerror(errno);
  EXPECT_TRUE(write_all(client, kReadRequest));
  EXPECT_EQ(read_exactly(client, 8), "000C2238");
  EXPECT_TRUE(write_all(client, write_request("00010203") + kReadRequest));
  EXPECT_EQ(read_exactly(client, 8), "00010203");
  close(client);

  ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
  const Outcome outcome = sim.finish();
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "") << "only one line, \"ready\", is printed";
  EXPECT_FALSE(exists(root));
}

TEST(SimProcess, InterruptAlsoCleansUp) {
  TempDir dir;
  SimProcess sim({dir.path()});
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.first_line(), "ready\n");
  EXPECT_TRUE(exists(dir.path() + "/dev/usb/lp0"));
  ASSERT_EQ(kill(sim.pid(), SIGINT), 0);
  const Outcome outcome = sim.finish();
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(SimProcess, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                                // no directory
      {"/tmp/a", "/tmp/b"},                              // two directories
      {"/tmp/a", "--interval", "1:2"},                   // bad value
      {"/tmp/a", "--bogus"},                             // unknown option
      {"/tmp/a", "--chunks"},                            // missing value
      {"--gadget"},                                      // no node
      {"--gadget", "/dev/null", "/tmp/a"},               // node and directory
      {"--gadget", "/dev/null", "--others", "2"},        // a fake-tree option
      {"--gadget", "/dev/null", "--vanish-after", "9"},  // cannot unplug
      {"/tmp/a", "--udc", "/tmp/UDC"},                   // no gadget
      {"/tmp/a", "--reply-delay", "600001"},             // delay too long
      {"/tmp/a", "--read-pause", "5"},                   // not on the fake tree
      {"--gadget", "/dev/null", "--read-pause", "x"},    // bad value
      {"--gadget", "/dev/null", "--read-pause=60001"},   // too long
  };
  for (const std::vector<std::string>& args : cases) {
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    const Outcome outcome = sim.finish();
    EXPECT_EQ(outcome.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(outcome.err.find("quorvel-sim: "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("usage:"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(SimProcess, HelpPrintsUsageAndSucceeds) {
  SimProcess sim({"--help"});
  ASSERT_TRUE(sim.started());
  const Outcome outcome = sim.finish();
  EXPECT_EQ(outcome.code, 0);
  EXPECT_NE(outcome.out.find("usage: quorvel-sim DIR"), std::string::npos);
  EXPECT_NE(outcome.out.find("--vanish-after"), std::string::npos);
}

TEST(SimProcess, StartFailureIsReportedNotReady) {
  TempDir dir;
  SimProcess sim({dir.path() + "/x", "--record", dir.path() + "/no/such/dir/rec"});
  ASSERT_TRUE(sim.started());
  const Outcome outcome = sim.finish();
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("no/such/dir/rec"), std::string::npos) << outcome.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace qv::sim
