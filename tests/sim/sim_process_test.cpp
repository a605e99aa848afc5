// The quorvel-sim program as other tests and people use it: a process that
// says "ready", serves, and cleans up on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/sim_test_util.h"
#include "tests/support/process.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

using qv::test::Outcome;

std::vector<std::string> sim_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUORVEL_SIM_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// quorvel-sim started with `args`, its output and errors on pipes.
class SimProcess : public qv::test::Child {
 public:
  explicit SimProcess(const std::vector<std::string>& args) : Child(sim_command(args)) {}
  // Waits for its end; one that hangs is killed once patience runs out.
  Outcome finish() { return Child::finish(kPatienceMs); }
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
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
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
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The way tests unplug and plug a device: the simulator ends and another
// starts on the same root. The kernel would number the new plug anew, and so
// does the simulator, though nothing carries over from the last process.
TEST(SimProcess, StartedAgainOnTheSameRootIsANewPlug) {
  TempDir dir;
  const std::string root = dir.path() + "/dev-root";
  std::vector<std::string> plugs;
  for (int run = 0; run < 2; ++run) {
    SimProcess sim({root});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.first_line(), "ready\n");
    const std::string device = root + "/sys/devices/usb1/1-1/";
    plugs.push_back(read_file(device + "busnum") + ":" + read_file(device + "devnum"));
    ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    EXPECT_EQ(sim.finish().exit_code, 0);
  }
  EXPECT_NE(plugs[0], plugs[1]);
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
      {"/tmp/a", "--pipe-name", "PIPE01"},               // a Windows pipe's
      {"--gadget", "/dev/null", "--devices", "2"},       // one gadget a process
      {"/tmp/a", "--devices", "0"},                      // no device at all
      {"/tmp/a", "--devices", "65"},                     // past the bound
      {"/tmp/a", "--devices", "2", "--serial", "X"},     // whose serial?
      {"/tmp/a", "--rate", "0"},                         // never takes a byte
      {"/tmp/a", "--rate", "-5"},                        // negative
      {"/tmp/a", "--rate", "fast"},                      // not a number
  };
  for (const std::vector<std::string>& args : cases) {
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    const Outcome outcome = sim.finish();
    EXPECT_EQ(outcome.exit_code, 2) << (args.empty() ? "" : args.back());
    EXPECT_NE(outcome.err.find("quorvel-sim: "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("usage:"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(SimProcess, HelpPrintsUsageAndSucceeds) {
  SimProcess sim({"--help"});
  ASSERT_TRUE(sim.started());
  const Outcome outcome = sim.finish();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.out.find("usage: quorvel-sim DIR"), std::string::npos);
  EXPECT_NE(outcome.out.find("--vanish-after"), std::string::npos);
  EXPECT_NE(outcome.out.find("--devices N"), std::string::npos);
  EXPECT_NE(outcome.out.find("--rate BYTES"), std::string::npos);
}

TEST(SimProcess, StartFailureIsReportedNotReady) {
  TempDir dir;
  SimProcess sim({dir.path() + "/x", "--record", dir.path() + "/no/such/dir/rec"});
  ASSERT_TRUE(sim.started());
  const Outcome outcome = sim.finish();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("no/such/dir/rec"), std::string::npos) << outcome.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace qv::sim
