// quorvel-cli against several simulated devices under one root and against a
// device held to a real one's rate: quorvel-sim --devices/--rate as another
// process, and the same options on --simulate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qv::test {
namespace {

// Runs quorvel-cli as a process of its own and checks its exit code, its printed text and the
// bytes each simulated device recorded. Where quorvel-sim serves the devices, a test starts it on
// the fixture's root, waits until it is ready and only then calls cli(), which names the same root
// in the environment. With --simulate no second process is needed. Records go to a separate
// scratch folder, with the serial added to the name when there are several devices.
const std::string kReadFrame = std::string("\x1b") + "DPR";

std::string interface_path(const std::string& serial) {
  return "\\\\?\\usb#vid_0525&pid_a701#" + serial + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

class SimDevices : public ::testing::Test {
 protected:
  Outcome cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, {"QUORVEL_DEVICE_ROOT=" + root.path()});
  }
  std::string file(const std::string& name) const { return scratch.path() + "/" + name; }

  // Both folders outlive a SimProcess local to a test body, since the fixture's members are
  // destroyed after the body ends.
  TempDir root;
  TempDir scratch;
};

TEST_F(SimDevices, ThreeDevicesEachReachedAloneBySerial) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "3", "--record", record});
  ASSERT_TRUE(sim.ready());

  Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  std::string expected;
  // Node numbers run one behind the serials, so QV0002 is on lp1; only the first device carries
  // the star.
  for (int n = 1; n <= 3; ++n) {
    const std::string serial = "QV000" + std::to_string(n);
    expected += std::string(n == 1 ? "* " : "  ") + serial + "  " + root.path() + "/dev/usb/lp" +
                std::to_string(n - 1) + "  " + interface_path(serial) + "\n";
  }
  EXPECT_EQ(l.out, expected);

  // Writing to the middle device lets a command that went to the wrong one show up on either
  // neighbour.
  Outcome w = cli({"--device", "QV0002", "write", "1", "2"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  const char* const reads[] = {"0 0 0\n", "1 2 0\n", "0 0 0\n"};
  for (int n = 1; n <= 3; ++n) {
    Outcome r = cli({"--device", "QV000" + std::to_string(n), "read"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, reads[n - 1]) << "QV000" << n;
  }
  // 12 bytes, with the values 1 and 2 as 01 and 02; two 4-byte read frames after it make the 20
  // expected of QV0002.
  const std::string write_frame = std::string("\x1b") + "DPW00010200";
  EXPECT_EQ(recorded(record + ".QV0001", 4), kReadFrame);
  // The write, the read that checks it, then the read above.
  EXPECT_EQ(recorded(record + ".QV0002", 20), write_frame + kReadFrame + kReadFrame);
  EXPECT_EQ(recorded(record + ".QV0003", 4), kReadFrame);
  EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimDevices, SimulateServesSeveralDevicesInProcess) {
  Outcome l = run_process({QUORVEL_CLI_PATH, "--simulate", "--devices", "3", "list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < l.out.size();) {
    const std::size_t end = l.out.find('\n', at);
    lines.push_back(l.out.substr(at, end - at));
    // A last line without a newline has to end the loop here, because npos + 1 wraps to 0 and
    // would start over.
    at = end == std::string::npos ? l.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << l.out;
  for (int n = 1; n <= 3; ++n) {
    const std::string& line = lines[static_cast<std::size_t>(n - 1)];
    const std::string serial = "QV000" + std::to_string(n);
    EXPECT_EQ(line.substr(2, 6), serial) << line;
    // The root is not known here, so only the path's tail is matched; the two spaces keep lp1 from
    // matching lp10.
    EXPECT_NE(line.find("/dev/usb/lp" + std::to_string(n - 1) + "  "), std::string::npos) << line;
    EXPECT_NE(line.find(interface_path(serial)), std::string::npos) << line;
  }

  // Only the device named takes the write; the others' records stay empty.
  const std::string record = file("in-process.bin");
  Outcome w = run_process({QUORVEL_CLI_PATH, "--simulate", "--devices", "3", "--record", record,
                           "--device", "QV0003", "write", "4", "5"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  // The literal is split after \x1b because D is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(read_file(record + ".QV0003"), std::string("\x1b") + "DPW00040500\x1b" + "DPR");
  EXPECT_EQ(read_file(record + ".QV0001"), "");
  EXPECT_EQ(read_file(record + ".QV0002"), "");
}

TEST_F(SimDevices, BadSimulatorOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> options;
    // In the last two rows this is the serial option, whichever of the two comes first.
    const char* named;  // the error's first words
  } const cases[] = {
      {{"--devices", "0"}, "--devices"},
      {{"--devices", "65"}, "--devices"},
      {{"--devices", "-2"}, "--devices"},
      {{"--devices=three"}, "--devices"},
      {{"--rate", "0"}, "--rate"},
      {{"--rate", "-1000000"}, "--rate"},
      {{"--rate", "1.5e6"}, "--rate"},
      {{"--rate="}, "--rate"},
      {{"--devices", "2", "--serial", "AB"}, "--serial"},
      {{"--no-serial", "--devices", "2"}, "--no-serial"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QUORVEL_CLI_PATH, "--simulate"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("list");
    Outcome o = run_process(argv);
    EXPECT_EQ(o.exit_code, 2) << c.options[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(o.err.rfind(std::string("quorvel-cli: ") + c.named, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// --rate 250000: the send cannot end sooner than its bytes take at that rate,
// less what the link holds on the device's side when the sender is done (the
// terminal's buffer and one read the device has in hand: well under 64 KiB).
TEST_F(SimDevices, RateSlowsASendToTheDevicePace) {
  const std::size_t size = 500000;
  const double rate = 250000;
  const std::size_t held = 64 * 1024;
  const std::string data_file = file("data.bin");
  std::string data(size, '\0');
  // i * 7 alone repeats every 256 bytes; i / 1000 shifts the pattern, so bytes 0 and 1024 are 0
  // and 1.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
  write_file(data_file, data);
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--rate", "250000", "--record", record});
  ASSERT_TRUE(sim.ready());

  const auto began = std::chrono::steady_clock::now();
  Outcome s = cli({"send", data_file});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(s.exit_code, 0) << s.err;
  // (500000 - 65536) / 250000 is about 1.74 s. There is no upper bound, so a slow machine does not
  // fail the test.
  EXPECT_GE(seconds, static_cast<double>(size - held) / rate);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 500000-byte strings.
  EXPECT_TRUE(recorded(record, size) == data) << "the bytes arrive unchanged";
  EXPECT_EQ(sim.stop(), 0);
}

}  // namespace
}  // namespace qv::test
