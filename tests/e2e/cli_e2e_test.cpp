// quorvel-cli against quorvel-sim, both as whole processes, the way a user
// runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/linux/pty_device.h"
#include "sim/linux/sysfs_tree.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "tests/support/wait.h"

namespace qv::test {
namespace {

// Runs the command-line program and the simulated device as separate processes and checks exit
// codes, printed text and the bytes the device recorded. The two meet in a temporary root folder:
// a simulator is started on it, and the program is pointed at it through QUORVEL_DEVICE_ROOT,
// except in the tests that pass --simulate. A simulator has to report ready before a command may
// count on it, and one test starts it late on purpose. The exit codes expected here are 0 for
// success, 1 for a device failure, 2 for wrong usage and 3 for a file that cannot be used.
const char kDevice[] = "\\\\?\\usb#vid_0525&pid_a701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

// GoogleTest builds a new fixture for each test, so each one starts with an empty root and names
// such as record.bin can be reused. Simulators are locals of the test body and are therefore
// stopped before the fixture's root folder is removed.
class CliAgainstSim : public ::testing::Test {
 protected:
  // Blocks until the program has ended. The arguments are taken by value because the program's
  // path has to go in front of them, and the rest of the environment is inherited from the test
  // runner.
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
  // The write and the read are two separate processes, so the interval can only come back if the
  // simulator kept it between them. The seconds are left out here and must read back as 0.
  Outcome w = cli({"write", "1", "30"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.err, "");
  Outcome r = cli({"read"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 30 0\n");
  // stop() gives the simulator's own exit code. 0 means that it ended normally on SIGTERM; had the
  // signal killed it, the result would be 128 + 15 = 143.
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(CliAgainstSim, ReadTraceIsTheWholeSequence) {
  SimProcess sim(root.path(), {"--interval", "2:3:4"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2 3 4\n");
  const std::string dev = kDevice;
  // The whole list is compared, so an extra, missing or swapped trace line fails the test. In "8 -
  // (8 / 8)" the first number is the size of this piece and the pair is the running total against
  // the eight expected bytes.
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
  // A reply is eight hexadecimal digits, read in pairs, of which the last three count: 12345678
  // gives 34, 56 and 78, that is 52 86 120, and the leading 12 is dropped. Likewise 0001020A ends
  // in 0A and gives 10 seconds.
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
    // Declared inside the loop so that each simulator is stopped at the end of its round, before
    // the next one is started on the same root.
    SimProcess sim(root.path(), c.sim_options);
    ASSERT_TRUE(sim.ready());
    Outcome r = cli({"--trace", "read"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.sim_options[0] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.sim_options[0];
    EXPECT_TRUE(contains(trace_of(r.err), c.trace_line)) << c.sim_options[0] << "\n" << r.err;
    // The reply comes in two pieces, and both must be traced: first 5 bytes for a total of 5, then
    // 3 more for a total of 8. The table can hold only the second of these lines.
    if (c.sim_options[0] == "--chunks") {
      EXPECT_TRUE(contains(trace_of(r.err), "5 - (5 / 8)")) << r.err;
    }
  }
}

TEST_F(CliAgainstSim, FailuresGiveOneClearLine) {
  // This has to run before any simulator is started on the root, because the expected message is
  // the one for no device at all.
  Outcome none = cli({"read"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "USB not connected. (no device with vendor 0525 and product a701)\n");

  // A file that can be read is needed here, so that the failure is the device's (exit code 1) and
  // not the file's (exit code 3).
  Outcome traced = cli({"--trace", "send", "/etc/hostname"});
  EXPECT_EQ(traced.exit_code, 1);
  const Lines t = trace_of(traced.err);
  EXPECT_TRUE(contains(t, "------- ERROR_NO_MORE_ITEMS --------"));
  EXPECT_TRUE(contains(t, "OpenUsbDevice() Fail !!!"));

  SimProcess sim(root.path(), {"--reply", "ZZZZZZZZ"});
  ASSERT_TRUE(sim.ready());
  Outcome bad = cli({"read"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Reply not understood: it holds no hexadecimal number.\n");
}

TEST_F(CliAgainstSim, WriteSendsExactlyTheFrame) {
  const std::string record = file("record.bin");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::vector<std::string> args;
    std::string frame;
  } const cases[] = {
      {{"--no-verify", "write", "1", "30"},
       "\x1b"
       "DPW00011E00"},
      {{"--no-verify", "write", "300", "30", "0"},
       "\x1b"
       "DPW0012C1E0"},
      {{"--no-verify", "write", " 12abc", "x", "-1"},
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
  Outcome once = cli({"send", data});
  EXPECT_EQ(once.exit_code, 0) << once.err;
  // Three repeats of ten bytes and then one plain send make 40 bytes. The plain send also shows
  // that a command without --repeat sends the file once.
  EXPECT_EQ(recorded(record, 40), "0123456789012345678901234567890123456789");
}

TEST_F(CliAgainstSim, SendCarriesAtMostOneMebibyte) {
  const std::string record = file("record.bin");
  const std::string data = file("big.bin");
  // One byte more than 1048576, so that the cut at the limit shows. The i / 4096 term shifts the
  // pattern by one in each block of 4096 bytes: block 0 starts with 0, block 1 with 1. Lost,
  // doubled or swapped blocks therefore change the content, which a plain i * 7 would hide because
  // it repeats every 256 bytes.
  std::string content(1048577, 'a');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  write_file(data, content);
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  Outcome s = cli({"send", data, "--repeat", "2"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  const std::string first = content.substr(0, 1048576);
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both strings of two
  // mebibytes on a mismatch.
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
  // The message starts with the file name, which is empty here, so the text begins with the space
  // that follows it. rfind with position 0 matches only at the very start.
  EXPECT_EQ(empty_path.err.rfind(" can not be opened.", 0), 0u) << empty_path.err;

  const std::string empty = file("empty.bin");
  write_file(empty, "");
  // A device is present and ready, so the absence of the search line in the trace means that the
  // program chose not to look for one. An empty file counts as success.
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
  // Only devices of vendor 0525, product a701: serial, node, interface path.
  EXPECT_EQ(l.out, std::string("* QV0001  ") + root.path() + "/dev/usb/lp9  " + kDevice + "\n");

  // With no other interfaces the same trace line begins with 0/8, as in the full read sequence.
  // Here it has to begin with 9/16 and still end in the right device.
  Outcome r = cli({"--trace", "read"});
  EXPECT_TRUE(contains(trace_of(r.err), std::string("9/16, outNameBuf=") + kDevice)) << r.err;
}

TEST_F(CliAgainstSim, UsageErrors) {
  // No simulator runs in this test, so exit code 2 instead of 1 also shows that the arguments are
  // judged before a device is looked for. The rows tell "-x", an unknown option, from "-1", which
  // write takes as a value, and show that after "--" even "--trace" is taken as the command word.
  struct Case {
    std::vector<std::string> args;
    std::string says;  // in the first line
  } const cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"write", "1"}, "write takes HOURS MINUTES [SECONDS]"},
      {{"write", "1", "2", "-x"}, "unknown option '-x'"},
      {{"send"}, "send takes one FILE"},
      {{"read", "extra"}, "read takes no arguments"},
      {{"--reply", "00000000", "read"}, "simulated-device options need --simulate"},
      {{"send", "f", "--repeat"}, "--repeat needs a count from 1 to 1000"},
      {{"read", "--repeat", "2"}, "--repeat goes with send"},
      {{"--device", "", "read"}, "--device needs"},
      {{"--frobnicate", "read"}, "unknown option '--frobnicate'"},
      {{"--", "--trace", "read"}, "unknown command '--trace'"},
      {{"--wait", "-1", "read"}, "--wait takes a whole number of seconds"},
      {{"--wait", "soon", "read"}, "--wait takes a whole number of seconds"},
      {{"--wait=1.5", "read"}, "--wait takes a whole number of seconds"},
      {{"read", "--wait"}, "--wait needs a number of seconds"},
      {{"--json", "write", "1"}, "write takes HOURS MINUTES [SECONDS]"},
      {{"watch"}, "watch takes a command"},
      {{"watch", "list"}, "watch runs read, write or send, not list"},
      {{"watch", "watch", "read"}, "watch runs read, write or send, not watch"},
      {{"watch", "write", "1"}, "write takes HOURS MINUTES [SECONDS]"},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    Outcome o = cli(c.args);
    EXPECT_EQ(o.exit_code, 2) << name;
    // One line saying what is wrong, one saying where to look; no help text.
    const std::size_t end = o.err.find('\n');
    // Fatal, because the lines below cut the text at this position: with npos, end + 1 would wrap
    // to 0 and the second comparison would look at the whole text.
    ASSERT_NE(end, std::string::npos) << name;
    EXPECT_EQ(o.err.rfind("quorvel-cli: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.substr(0, end).find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.substr(end + 1), "Try 'quorvel-cli --help'.\n") << o.err;
    EXPECT_EQ(o.out, "");
  }
  Outcome help = cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text : {"send FILE [--repeat N]", "--device DEVICE", "QUORVEL_DEVICE", "'all'",
                           "--json", "--wait SECONDS", "exit codes:", "2  usage error"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST_F(CliAgainstSim, OptionsEndAtDoubleDashAndNegativeNumbersAreValues) {
  const std::string record = file("record.bin");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::vector<std::string> args;
    std::string frame;
  } const cases[] = {
      {{"--no-verify", "write", "--", "-1", "0", "0"},
       "\x1b"
       "DPW00FFFFFF"},  // the codec's two's complement of -1 hours
      {{"--no-verify", "write", "1", "-1"},
       "\x1b"
       "DPW0001FFFF"},
      {{"--no-verify", "--trace", "write", "2", "3", "-1"},
       "\x1b"
       "DPW000203FF"},
      {{"--no-verify", "--", "write", "4", "5"},
       "\x1b"
       "DPW00040500"},
  };
  std::string expected;
  for (const Case& c : cases) {
    Outcome w = cli(c.args);
    EXPECT_EQ(w.exit_code, 0) << c.args[2] << "\n" << w.err;
    expected += c.frame;
  }
  EXPECT_EQ(recorded(record, expected.size()), expected);

  // After "--" an option-like word is a file name like any other.
  const std::string dashed = file("--repeat");
  write_file(dashed, "xyz");
  Outcome s = cli({"send", "--", dashed});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(recorded(record, expected.size() + 3), expected + "xyz");
}

TEST_F(CliAgainstSim, RepeatOutsideItsRangeIsAUsageErrorAndSendsNothing) {
  const std::string record = file("record.bin");
  const std::string data = file("data.bin");
  write_file(data, "0123456789");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  // 0 and 1001 lie just outside the range. The others show that the whole text must be a plain
  // number: "2x", " 5" and "+5" are refused, although write accepts " 12abc" as 12.
  for (const char* count : {"5000", "1001", "0", "-3", "abc", "", "1e3", "2x", " 5", "+5"}) {
    Outcome o = cli({"send", data, "--repeat", count});
    EXPECT_EQ(o.exit_code, 2) << "'" << count << "'";
    EXPECT_NE(o.err.find("from 1 to 1000"), std::string::npos) << o.err;
  }
  Outcome edges = cli({"send", data, "--repeat=1000"});
  EXPECT_EQ(edges.exit_code, 0) << edges.err;
  // 1000 repeats of ten bytes are 10000 bytes. This covers the upper edge of the range and the
  // --repeat=N spelling in one command.
  EXPECT_EQ(recorded(record, 10000).size(), 10000u) << "only the valid count was sent";
}

TEST_F(CliAgainstSim, EachFailureCauseHasItsOwnFirstWords) {
  const std::string big = file("big.bin");
  write_file(big, std::string(1048576, 'v'));
  // The unplugging case sends 5 x 1048576 = 5242880 bytes to a device that goes away after 100000,
  // so the loss falls well inside the transfer. The expected text is the complete standard error,
  // so a second message or a stray trace line would fail too.
  struct Case {
    std::vector<std::string> sim_options;  // empty: no device at all
    std::vector<std::string> args;
    std::string err;
  } const cases[] = {
      {{}, {"read"}, "USB not connected. (no device with vendor 0525 and product a701)\n"},
      {{"--silent"}, {"read"}, "No answer from the device in time.\n"},
      {{"--reply", "ZZZZZZZZ"},
       {"read"},
       "Reply not understood: it holds no hexadecimal number.\n"},
      {{"--vanish-after", "100000"},
       {"send", big, "--repeat", "5"},
       "Device unplugged during the transfer.\n"},
      {{"--serial", "QVA"},
       {"--device", "QVB", "read"},
       "No device \"QVB\" among those connected (quorvel-cli list shows them).\n"},
  };
  for (const Case& c : cases) {
    // A pointer, because the first case must run with no simulator. It is destroyed at the end of
    // each round, which frees the root for the next device.
    std::unique_ptr<SimProcess> sim;
    if (!c.sim_options.empty()) {
      sim = std::make_unique<SimProcess>(root.path(), c.sim_options);
      ASSERT_TRUE(sim->ready());
    }
    Outcome o = cli(c.args);
    EXPECT_EQ(o.exit_code, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
  }
}

TEST_F(CliAgainstSim, AFolderGivenAsTheFileIsNamedAsSuch) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  const std::string folder = file("a-folder");
  // Linux lets a directory be opened for reading and refuses only the read itself, so this failure
  // needs a test apart from that of the missing file.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Outcome o = cli({"send", folder});
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_EQ(o.err, folder + " can not be opened. (it is a directory, not a file)\n");
}

// A second device of vendor 0525, product a701 in ROOT (port 1-2, lp1): the
// device that quorvel-sim serves in OTHER_ROOT with serial SERIAL, entered
// into ROOT's tree the way the kernel lists a second printer.
void add_second_device(const std::string& root, const std::string& other_root,
                       const std::string& serial) {
  sim::SysfsInterface second = sim::simulated_printer("1-2", 1, serial);
  // The other simulator must be ready by now: its lp0 link is read here, and read_symlink throws
  // if the link is missing. Both roots then lead to the same device, so what is sent to lp1 in
  // ROOT ends up in the other simulator's record.
  second.node_target = std::filesystem::read_symlink(other_root + "/dev/usb/lp0").string();
  std::string error;
  ASSERT_TRUE(sim::add_sysfs_interface(root, second, nullptr, &error)) << error;
}

TEST_F(CliAgainstSim, DeviceChosenAmongTwoBySerialNodeOrInterfacePath) {
  TempDir other;
  const std::string record_a = file("a.bin");
  const std::string record_b = other.path() + "/b.bin";
  SimProcess a(root.path(), {"--serial", "QVA", "--record", record_a});
  SimProcess b(other.path(), {"--serial", "QVB", "--record", record_b});
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_NO_FATAL_FAILURE(add_second_device(root.path(), other.path(), "QVB"));
  const std::string path_a =
      "\\\\?\\usb#vid_0525&pid_a701#QVA#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string path_b =
      "\\\\?\\usb#vid_0525&pid_a701#QVB#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string node_a = root.path() + "/dev/usb/lp0";
  const std::string node_b = root.path() + "/dev/usb/lp1";

  Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  EXPECT_EQ(l.out,
            "* QVA  " + node_a + "  " + path_a + "\n" + "  QVB  " + node_b + "  " + path_b + "\n");
  Outcome lb = run_process({QUORVEL_CLI_PATH, "list"},
                           {"QUORVEL_DEVICE_ROOT=" + root.path(), "QUORVEL_DEVICE=qvb"});
  EXPECT_EQ(lb.out,
            "  QVA  " + node_a + "  " + path_a + "\n" + "* QVB  " + node_b + "  " + path_b + "\n");

  // Each way of naming B, on the command line and in the environment; a
  // plain command takes A.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const std::string* record;
  } const cases[] = {
      {{"write", "1", "1"}, {}, &record_a},
      {{"--device", "QVB", "write", "1", "2"}, {}, &record_b},
      {{"--device=qvb", "write", "1", "3"}, {}, &record_b},
      {{"--device", node_b, "write", "1", "4"}, {}, &record_b},
      {{"--device", path_b, "write", "1", "5"}, {}, &record_b},
      {{"write", "1", "6"}, {"QUORVEL_DEVICE=QVB"}, &record_b},
      {{"--device", "QVA", "write", "1", "7"}, {"QUORVEL_DEVICE=QVB"}, &record_a},
  };
  std::string expected_a, expected_b;
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), QUORVEL_CLI_PATH);
    std::vector<std::string> env = c.env;
    env.push_back("QUORVEL_DEVICE_ROOT=" + root.path());
    Outcome w = run_process(argv, env);
    EXPECT_EQ(w.exit_code, 0) << w.err;
    // Each write, then the read that checks it.
    const std::string frame = std::string("\x1b") + "DPW00010" + c.args.back() + "00\x1b" + "DPR";
    (c.record == &record_a ? expected_a : expected_b) += frame;
  }
  EXPECT_EQ(recorded(record_a, expected_a.size()), expected_a);
  EXPECT_EQ(recorded(record_b, expected_b.size()), expected_b);
}

// Each line read back as JSON: the texts come back exactly, whatever they
// hold.
std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  // parse throws on text that is not JSON, so a stray line of plain text in the output fails the
  // test. Empty output gives an empty list, which is why callers check the size before they index
  // it.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST_F(CliAgainstSim, JsonLinesNameTheDeviceAndKeepItsTextsWhole) {
  // A root and a serial that need escaping in JSON.
  const std::string odd_root = root.path() + "/quote\"back\\slash";
  std::filesystem::create_directory(odd_root);
  SimProcess sim(odd_root, {"--serial", "Q\"V1", "--interval", "1:2:3"});
  ASSERT_TRUE(sim.ready());
  const std::string path =
      "\\\\?\\usb#vid_0525&pid_a701#Q\"V1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string node = odd_root + "/dev/usb/lp0";
  auto cli_at = [&odd_root](std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, {"QUORVEL_DEVICE_ROOT=" + odd_root});
  };

  Outcome l = cli_at({"--json", "list"});
  ASSERT_EQ(l.exit_code, 0) << l.err;
  const auto listed = json_lines(l.out);
  ASSERT_EQ(listed.size(), 1u) << l.out;
  EXPECT_EQ(listed[0], nlohmann::json({{"serial", "Q\"V1"},
                                       {"node", node},
                                       {"path", path},
                                       {"usb_serial", "Q\"V1"},
                                       {"port", "1-1"},
                                       {"ok", true},
                                       {"chosen", true}}));

  Outcome r = cli_at({"read", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto read = json_lines(r.out);
  ASSERT_EQ(read.size(), 1u) << r.out;
  EXPECT_TRUE(read[0].at("time").is_string()) << r.out;
  read[0].erase("time");  // when it ran
  EXPECT_EQ(read[0], nlohmann::json({{"serial", "Q\"V1"},
                                     {"usb_serial", "Q\"V1"},
                                     {"port", "1-1"},
                                     {"node", node},
                                     {"path", path},
                                     {"ok", true},
                                     {"hours", 1},
                                     {"minutes", 2},
                                     {"seconds", 3}}));

  Outcome w = cli_at({"--json", "write", "4", "5"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(json_lines(w.out).at(0).at("ok"), true);
  EXPECT_EQ(sim.stop(), 0);

  // No device: one object that says so, and the usual line on stderr.
  Outcome none = cli_at({"--json", "read"});
  EXPECT_EQ(none.exit_code, 1);
  const auto failed = json_lines(none.out);
  ASSERT_EQ(failed.size(), 1u) << none.out;
  EXPECT_EQ(failed[0].at("ok"), false);
  EXPECT_TRUE(failed[0].at("serial").is_null());
  EXPECT_EQ(failed[0].at("error").get<std::string>().rfind("USB not connected.", 0), 0u);
  EXPECT_EQ(none.err, failed[0].at("error").get<std::string>() + "\n");

  // A usage error stays plain text, with nothing on standard output.
  Outcome usage = cli_at({"--json", "read", "extra"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("read takes no arguments"), std::string::npos) << usage.err;
}

TEST_F(CliAgainstSim, WaitTakesADeviceAttachedWhileWaitingAndGivesUpInTime) {
  // Nothing there: the time runs out and the failure is the usual one.
  Outcome gone = cli({"--wait", "1", "read"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err.rfind("USB not connected.", 0), 0u) << gone.err;

  // A device that comes while the command waits is used.
  std::unique_ptr<SimProcess> sim;
  Outcome r;
  // No device exists yet and the simulator starts 300 ms later, so a wait of 0 must not mean
  // giving up at once. The thread is needed because cli() blocks until the program ends.
  std::thread waiting([&] { r = cli({"--wait", "0", "read"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim = std::make_unique<SimProcess>(root.path(), std::vector<std::string>{"--interval", "7:8:9"});
  // Joined before the ASSERT below, since a fatal failure returns from the test and destroying a
  // thread that is still joinable ends the whole process. The join also makes it right to read r,
  // which the thread wrote.
  waiting.join();
  ASSERT_TRUE(sim->ready());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "7 8 9\n");

  // A busy device is tried again until it is free.
  OtherProgram holder(root.path() + "/dev/usb/lp0", O_RDWR, true);
  ASSERT_TRUE(holder.holding());
  std::thread busy([&] { r = cli({"--wait", "30", "read"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  holder.let_go();
  busy.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "7 8 9\n");
}

TEST_F(CliAgainstSim, WatchActsOnEachAttachmentOnceAndEndsOnSigterm) {
  // A device already there when watching starts is left alone.
  auto present = std::make_unique<SimProcess>(
      root.path(), std::vector<std::string>{"--interval", "1:1:1", "--record", file("a.bin")});
  ASSERT_TRUE(present->ready());
  Child watch({QUORVEL_CLI_PATH, "watch", "write", "7", "8"},
              {"QUORVEL_DEVICE_ROOT=" + root.path()});
  ASSERT_TRUE(watch.started());
  // Let it take its first look before the device goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  present.reset();  // unplugged
  // Long enough for the once-a-second look to see it gone, even loaded.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));

  // Plugged in again: written to once, whatever the watch sees meanwhile.
  SimProcess again(root.path(), {"--serial", "QV0001", "--record", file("b.bin")});
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(watch.first_line(), "QV0001\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
  const Outcome o = watch.finish(10000);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "") << "a second line for one attachment";
  EXPECT_EQ(recorded(file("b.bin"), 16), std::string("\x1b") + "DPW00070800\x1b" + "DPR");
  EXPECT_FALSE(std::filesystem::exists(file("a.bin")) &&
               std::filesystem::file_size(file("a.bin")) > 0)
      << "the device there at the start was written to";
}

TEST_F(CliAgainstSim, EveryDeviceAtOnceOneLineEachInListOrder) {
  TempDir other;
  const std::string record_a = file("a.bin");
  const std::string record_b = other.path() + "/b.bin";
  SimProcess a(root.path(), {"--serial", "QVA", "--record", record_a, "--interval", "1:2:3"});
  SimProcess b(other.path(), {"--serial", "QVB", "--record", record_b, "--silent"});
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_NO_FATAL_FAILURE(add_second_device(root.path(), other.path(), "QVB"));

  // A silent device fails alone and is named; the other one's value stands.
  Outcome r = cli({"--device", "all", "read"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "QVA 1 2 3\nQVB No answer from the device in time.\n");
  EXPECT_EQ(r.err, "1 of 2 devices failed.\n");

  Outcome rj = cli({"--device=all", "--json", "read"});
  EXPECT_EQ(rj.exit_code, 1);
  const auto lines = json_lines(rj.out);
  ASSERT_EQ(lines.size(), 2u) << rj.out;
  EXPECT_EQ(lines[0].at("serial"), "QVA");
  EXPECT_EQ(lines[0].at("hours"), 1);
  EXPECT_EQ(lines[1].at("serial"), "QVB");
  EXPECT_EQ(lines[1].at("ok"), false);
  EXPECT_EQ(lines[1].at("error"), "No answer from the device in time.");

  // With --trace, each device's trace lines come whole, in list order, before
  // its result; the devices' transfers ran side by side all the same.
  Outcome t = cli({"--device", "all", "--trace", "read"});
  EXPECT_EQ(t.exit_code, 1);
  const std::size_t first_enter = t.err.find("Enter Quorvel_Thread(read)");
  const std::size_t first_leave = t.err.find("Leave Quorvel_Thread(read)");
  const std::size_t second_enter = t.err.find("Enter Quorvel_Thread(read)", first_enter + 1);
  ASSERT_NE(second_enter, std::string::npos) << t.err;
  EXPECT_LT(first_leave, second_enter) << t.err;
  EXPECT_LT(t.err.find("#QVA#"), first_leave) << t.err;
  EXPECT_GT(t.err.find("#QVB#"), first_leave) << t.err;
  EXPECT_EQ(t.out, "QVA 1 2 3\nQVB No answer from the device in time.\n");

  // Writes and sends reach every device, each with the same bytes.
  // Unchecked: the silent one could not read its interval back.
  Outcome w = cli({"--device", "all", "--no-verify", "write", "0", "9"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.out, "QVA\nQVB\n");
  const std::string frame = std::string("\x1b") + "DPW00000900";
  const std::string data = file("data.bin");
  std::string block(5000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  write_file(data, block);
  Outcome s = cli({"--device", "all", "send", data, "--repeat", "2"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  // The three read requests came first.
  const std::string read_request = std::string("\x1b") + "DPR";
  const std::string expected = read_request + read_request + read_request + frame + block + block;
  EXPECT_EQ(recorded(record_a, expected.size()), expected);
  EXPECT_EQ(recorded(record_b, expected.size()), expected);
  // The copy the devices were sent from is gone again.
  EXPECT_EQ(s.err, "");

  // list covers every device already.
  EXPECT_EQ(cli({"--device", "all", "list"}).out, cli({"list"}).out);
}

TEST_F(CliAgainstSim, SimulatedRecordHoldsEveryByteOnceTheProgramEnds) {
  // No waiting after the program: the built-in device has taken and
  // recorded every byte before it exits.
  const std::string record = file("record.bin");
  const std::string data = file("big.bin");
  std::string content(1048576, 'a');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 999);
  write_file(data, content);
  for (int run = 0; run < 10; ++run) {
    unlink(record.c_str());
    Outcome w =
        run_process({QUORVEL_CLI_PATH, "--simulate", "--record", record, "write", "1", "30"});
    ASSERT_EQ(w.exit_code, 0) << w.err;
    EXPECT_EQ(read_file(record),
              "\x1b"
              "DPW00011E00\x1b"
              "DPR")
        << "run " << run;
  }
  for (int run = 0; run < 3; ++run) {
    unlink(record.c_str());
    Outcome s = run_process(
        {QUORVEL_CLI_PATH, "--simulate", "--record", record, "send", data, "--repeat", "3"});
    ASSERT_EQ(s.exit_code, 0) << s.err;
    EXPECT_TRUE(read_file(record) == content + content + content) << "run " << run;
  }
}

TEST_F(CliAgainstSim, SimulateRemovesItsFolderWhenInterrupted) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a handler only once the thread the signal landed on
  // enters one of its interceptors; on a loaded machine the signal can wait in
  // a thread parked where it never does, and the program then simply carries
  // on. The normal and AddressSanitizer builds check the behaviour.
  GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
  // Each signal gets a fresh run. The expected exit codes are 130 for SIGINT, 143 for SIGTERM and
  // 129 for SIGHUP, and no simulation folder may be left behind.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A silent device: the read waits for an answer until the signal comes.
    const Interrupted run = interrupt_once_simulating(
        {QUORVEL_CLI_PATH, "--simulate", "--silent", "read"}, signal_number);
    EXPECT_TRUE(run.was_ready) << "signal " << signal_number;
    EXPECT_EQ(run.exit_code, 128 + signal_number) << "ends as the signal would end it";
    EXPECT_EQ(run.folders_left, std::vector<std::string>{}) << "signal " << signal_number;
  }
}

TEST_F(CliAgainstSim, BuiltInSimulatedDevice) {
  Outcome w = run_process({QUORVEL_CLI_PATH, "--simulate", "--interval", "4:5:6", "read"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.out, "4 5 6\n");
  Outcome l = run_process({QUORVEL_CLI_PATH, "--simulate", "list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  // Only the start and the end of the line are checked, and the node path between them is left
  // open. No device root is passed in this test, because --simulate brings its own device.
  EXPECT_EQ(l.out.rfind("* QV0001  ", 0), 0u) << l.out;
  EXPECT_NE(l.out.find(std::string("  ") + kDevice + "\n"), std::string::npos) << l.out;
}

}  // namespace
}  // namespace qv::test
