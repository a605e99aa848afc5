// quorvel-cli against quorvel-sim, both as whole processes, the way a user
// runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/process.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;

const char kDevice[] = "\\\\?\\usb#vid_0525&pid_a701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// The trace messages in standard error, prefix removed.
Lines trace_of(const std::string& err) {
  Lines out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@~@ : ", 0) == 0) out.push_back(line.substr(6));
  }
  return out;
}

// The device may still be taking in what the program wrote when it exits;
// wait (generously) until the record holds `size` bytes.
std::string recorded(const std::string& path, std::size_t size) {
  std::string got;
  for (int i = 0; i < 1000 && (got = read_file(path)).size() < size; ++i) usleep(10000);
  return got;
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CliAgainstSim : public ::testing::Test {
 protected:
  Outcome cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, {"QUORVEL_DEVICE_ROOT=" + root.path()});
  }
  std::string file(const std::string& name) const { return root.path() + "/" + name; }

  TempDir root;
};

TEST_F(CliAgainstSim, WriteThenReadGivesTheInterval) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  Outcome w = cli({"write", "1", "30"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.err, "");
  Outcome r = cli({"read"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 30 0\n");
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(CliAgainstSim, ReadTraceIsTheWholeSequence) {
  SimProcess sim(root.path(), {"--interval", "2:3:4"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2 3 4\n");
  const std::string dev = kDevice;
  const Lines expected = {"Enter Quorvel_Thread(read)",
                          ">> GetUsbDeviceFileName()",
                          "devName=" + dev,
                          "Success to open " + dev,
                          "0/8, outNameBuf=" + dev,
                          "pipeName=" + dev,
                          "pipeName=" + dev + "\\PIPE01",
                          "open_usb() Success",
                          "write_usb OK",
                          "8 - (8 / 8)",
                          "read_usb OK",
                          "close_usb()",
                          "Leave Quorvel_Thread(read)"};
  EXPECT_EQ(trace_of(r.err), expected);
}

TEST_F(CliAgainstSim, RepliesAsTheDeviceSendsThem) {
  struct Case {
    std::vector<std::string> sim_options;
    int exit_code;
    std::string out;
    std::string trace_line;  // must appear
  } const cases[] = {
      {{"--reply", "0001020A"}, 0, "1 2 10\n", "read_usb OK"},
      {{"--reply", "12345678"}, 0, "52 86 120\n", "read_usb OK"},
      {{"--chunks", "5,3"}, 0, "0 0 0\n", "3 - (8 / 8)"},
      {{"--reply", "ZZZZZZZZ"},
       1,
       "",
       "ParseIntervalReply() : no hexadecimal number in the reply !!!"},
      {{"--zero-length"}, 1, "", "read_usb : 16 empty completions, no reply !!!"},
  };
  for (const Case& c : cases) {
    SimProcess sim(root.path(), c.sim_options);
    ASSERT_TRUE(sim.ready());
    Outcome r = cli({"--trace", "read"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.sim_options[0] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.sim_options[0];
    EXPECT_TRUE(contains(trace_of(r.err), c.trace_line)) << c.sim_options[0] << "\n" << r.err;
    if (c.sim_options[0] == "--chunks") {
      EXPECT_TRUE(contains(trace_of(r.err), "5 - (5 / 8)")) << r.err;
    }
  }
}

TEST_F(CliAgainstSim, FailuresGiveOneClearLine) {
  Outcome none = cli({"read"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "USB not connected. (no device with vendor 0525 and product a701)\n");

  Outcome traced = cli({"--trace", "send", "/etc/hostname"});
  EXPECT_EQ(traced.exit_code, 1);
  const Lines t = trace_of(traced.err);
  EXPECT_TRUE(contains(t, "------- ERROR_NO_MORE_ITEMS --------"));
  EXPECT_TRUE(contains(t, "OpenUsbDevice() Fail !!!"));

  SimProcess sim(root.path(), {"--reply", "ZZZZZZZZ"});
  ASSERT_TRUE(sim.ready());
  Outcome bad = cli({"read"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "USB not connected. (the device's reply holds no hexadecimal number)\n");
}

TEST_F(CliAgainstSim, WriteSendsExactlyTheFrame) {
  const std::string record = file("record.bin");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::vector<std::string> args;
    std::string frame;
  } const cases[] = {
      {{"write", "1", "30"},
       "\x1b"
       "DPW00011E00"},
      {{"write", "300", "30", "0"},
       "\x1b"
       "DPW0012C1E0"},
      {{"write", " 12abc", "x", "-1"},
       "\x1b"
       "DPW000C00FF"},
  };
  std::string expected;
  for (const Case& c : cases) {
    Outcome w = cli(c.args);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    expected += c.frame;
  }
  EXPECT_EQ(recorded(record, expected.size()), expected);
}

TEST_F(CliAgainstSim, SendRepeatsTheFile) {
  const std::string record = file("record.bin");
  const std::string data = file("data.bin");
  write_file(data, "0123456789");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  Outcome s = cli({"--trace", "send", data, "--repeat", "3"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  const Lines t = trace_of(s.err);
  EXPECT_TRUE(contains(t, "nRead=10"));
  EXPECT_TRUE(contains(t, "repeat=3 (10/10) written"));
  Outcome bad_repeat = cli({"send", data, "--repeat", "1001"});
  EXPECT_EQ(bad_repeat.exit_code, 0) << "an out-of-range count sends once";
  EXPECT_EQ(recorded(record, 40), "0123456789012345678901234567890123456789");
}

TEST_F(CliAgainstSim, SendCarriesAtMostOneMebibyte) {
  const std::string record = file("record.bin");
  const std::string data = file("big.bin");
  std::string content(1048577, 'a');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  write_file(data, content);
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  Outcome s = cli({"send", data, "--repeat", "2"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  const std::string first = content.substr(0, 1048576);
  EXPECT_TRUE(recorded(record, 2 * first.size()) == first + first)
      << "every byte arrives, in order";
}

TEST_F(CliAgainstSim, FilesThatCannotBeOpened) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  Outcome missing = cli({"send", file("missing.bin")});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(missing.err,
            file("missing.bin") + " can not be opened. (no such file or directory (ENOENT))\n");
  Outcome empty_path = cli({"send", ""});
  EXPECT_EQ(empty_path.exit_code, 3);
  EXPECT_EQ(empty_path.err.rfind(" can not be opened.", 0), 0u) << empty_path.err;

  const std::string empty = file("empty.bin");
  write_file(empty, "");
  Outcome nothing = cli({"--trace", "send", empty});
  EXPECT_EQ(nothing.exit_code, 0);
  EXPECT_TRUE(contains(trace_of(nothing.err), "nRead=0"));
  EXPECT_FALSE(contains(trace_of(nothing.err), ">> GetUsbDeviceFileName()")) << "no device access";
}

TEST_F(CliAgainstSim, ListMarksTheInterfaceTaken) {
  SimProcess sim(root.path(), {"--others", "9"});
  ASSERT_TRUE(sim.ready());
  Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  std::istringstream in(l.out);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u) << l.out;
  EXPECT_EQ(lines[0].rfind("  \\\\?\\usb#vid_1234&pid_5678#", 0), 0u) << lines[0];
  EXPECT_EQ(lines[9].rfind(std::string("* ") + kDevice + "  " + root.path() + "/dev/usb/lp9", 0),
            0u)
      << lines[9];

  Outcome r = cli({"--trace", "read"});
  EXPECT_TRUE(contains(trace_of(r.err), std::string("9/16, outNameBuf=") + kDevice)) << r.err;
}

TEST_F(CliAgainstSim, DeviceThatVanishesDuringASend) {
  const std::string data = file("big.bin");
  write_file(data, std::string(1048576, 'v'));
  SimProcess sim(root.path(), {"--vanish-after", "100000"});
  ASSERT_TRUE(sim.ready());
  Outcome s = cli({"--trace", "send", data, "--repeat", "5"});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_TRUE(contains(trace_of(s.err), "write usb fail !!!")) << s.err;
  EXPECT_EQ(s.err.substr(s.err.rfind("USB not connected.")).substr(0, 20), "USB not connected. (");
}

TEST_F(CliAgainstSim, DeviceInUseByAnotherProgram) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  const int fd = open((root.path() + "/dev/usb/lp0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  Outcome r = cli({"read"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "USB not connected. (device busy: another program has it open)\n");
  close(fd);
  EXPECT_EQ(cli({"read"}).exit_code, 0) << "free again once the other program lets go";
}

TEST_F(CliAgainstSim, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"frobnicate"},
                                             {"write", "1"},
                                             {"send"},
                                             {"read", "extra"},
                                             {"--reply", "00000000", "read"},
                                             {"send", "f", "--repeat"}}) {
    Outcome o = cli(args);
    EXPECT_EQ(o.exit_code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(o.err.find("usage: quorvel-cli"), std::string::npos);
  }
  Outcome help = cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("send FILE [--repeat N]"), std::string::npos);
}

TEST_F(CliAgainstSim, BuiltInSimulatedDevice) {
  Outcome w = run_process({QUORVEL_CLI_PATH, "--simulate", "--interval", "4:5:6", "read"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.out, "4 5 6\n");
  Outcome l = run_process({QUORVEL_CLI_PATH, "--simulate", "list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  EXPECT_EQ(l.out.rfind(std::string("* ") + kDevice, 0), 0u) << l.out;
}

}  // namespace
}  // namespace qv::test
