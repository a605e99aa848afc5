// Devices that hang, lie or vanish, sysfs trees that are broken or odd, and
// data files that cannot be had: whole quorvel-cli processes against
// quorvel-sim (or a sysfs tree built here by hand where the simulator cannot
// make the fault). Every case says what the user must get: a clear error line
// and exit code, no crash, no hang, and no byte lost or sent twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/linux/sysfs_tree.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using sim::SysfsInterface;

const char kGuid[] = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const char kPrefix[] = "\\\\?\\usb#vid_0525&pid_a701#";
const char kNoDevice[] = "USB not connected. (no device with vendor 0525 and product a701)\n";

std::string interface_path(const std::string& instance_id) {
  return kPrefix + instance_id + "#" + kGuid;
}

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return data;
}

// Takes away every device entry of a hand-made tree.
void clear_tree(const std::string& root) {
  remove_tree(root + "/sys");
  remove_tree(root + "/dev");
}

// Writes an interface into a hand-made tree.
void add_to_tree(const std::string& root, const SysfsInterface& interface) {
  std::string error;
  ASSERT_TRUE(sim::add_sysfs_interface(root, interface, nullptr, &error)) << error;
}

class Faults : public ::testing::Test {
 protected:
  // quorvel-cli against the device (or tree) under `root_`.
  Outcome cli(std::vector<std::string> args, const std::string& root = "") {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, {"QUORVEL_DEVICE_ROOT=" + (root.empty() ? dir.path() : root)});
  }
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }

  // The pseudo-terminal a simulator serving `root` stands in with.
  static std::string terminal_of(const std::string& root) {
    std::error_code ec;
    return fs::read_symlink(root + "/dev/usb/lp0", ec).string();
  }

  TempDir dir;
};

// ---------------------------------------------------------------------------
// Devices that do not answer as they should.

// The one case that takes the full wait: a device that takes the request and
// never answers. Expected: after 10000 ms the read gives up with the wait's
// time-out code in the trace, the pipe is closed, exit 1 with a clear line.
TEST_F(Faults, SilentDeviceGivesUpAfterTheTenSecondWait) {
  SimProcess sim(dir.path(), {"--silent"});
  ASSERT_TRUE(sim.ready());
  const auto start = std::chrono::steady_clock::now();
  Outcome r = cli({"--trace", "read"});
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const Lines t = trace_of(r.err);
  EXPECT_TRUE(contains(t, "event_obj=0x102, maybe timeout(10000ms) !!!")) << r.err;
  EXPECT_TRUE(contains(t, "2-read_usb USB Error !!!")) << r.err;
  ASSERT_GE(t.size(), 2u) << r.err;
  EXPECT_EQ(t.end()[-2], "close_usb()") << r.err;
  EXPECT_EQ(user_lines(r.err), "No answer from the device in time.\n");
  // The wait cannot end early; a hang would go on far beyond it.
  EXPECT_GE(seconds, 9.9);
  EXPECT_LT(seconds, 60.0);
}

// A reply dribbled out one byte at a time. Expected: the read keeps asking
// until it holds 8 bytes, counting each piece, and the value is exact.
TEST_F(Faults, ReplyInOneBytePiecesIsPutTogether) {
  SimProcess sim(dir.path(), {"--interval", "17:34:51", "--chunks", "1,1,1,1,1,1,1,1"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "17 34 51\n");
  // "piece - (total / 8)": the totals grow by the pieces and end at 8. A
  // loaded machine may collect two pieces in one read, so no fixed count.
  int total = 0;
  int pieces = 0;
  for (const std::string& line : trace_of(r.err)) {
    int done = 0, sum = 0, of = 0;
    if (std::sscanf(line.c_str(), "%d - (%d / %d)", &done, &sum, &of) != 3) continue;
    EXPECT_GE(done, 1) << line;
    EXPECT_EQ(sum, total + done) << line;
    EXPECT_EQ(of, 8);
    total = sum;
    ++pieces;
  }
  EXPECT_EQ(total, 8);
  EXPECT_GE(pieces, 2) << r.err;
  EXPECT_FALSE(contains(trace_of(r.err), "Received EOF"));
}

// Zero-length completions forever. Expected: bounded at 16 empty completions,
// far short of any 10 s wait, exit 1; a write, which reads nothing, still
// reaches the device.
TEST_F(Faults, EndlessZeroLengthCompletionsAreBounded) {
  SimProcess sim(dir.path(), {"--zero-length"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 1);
  const Lines t = trace_of(r.err);
  EXPECT_EQ(count(t, "Received EOF"), 16) << r.err;
  EXPECT_EQ(count(t, "0 - (0 / 8)"), 16) << r.err;
  EXPECT_FALSE(contains_prefix(t, "event_obj=")) << r.err;
  EXPECT_TRUE(contains(t, "2-read_usb USB Error !!!"));
  EXPECT_EQ(user_lines(r.err), "No reply from the device: its reads came back empty.\n");

  // The write alone: its check would read, and meet the same empty reads.
  Outcome w = cli({"--no-verify", "write", "1", "2"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
}

// Replies that are not what the device should send. Expected: a reply that
// starts with a hexadecimal number (as "%x" reads it) gives its three low
// bytes; one that does not gives exit 1 and prints no made-up value.
TEST_F(Faults, RepliesThatAreNotPlainHexadecimal) {
  struct Case {
    const char* reply;
    int exit_code;
    const char* out;
  } const cases[] = {
      {"        ", 1, ""},  // blanks only
      {"0xZZZZZZ", 1, ""},  // "0x" with no digit after it
      {"+-000001", 1, ""},  // two signs
      {"\x01\x02\x03\x04\x05\x06\x07\x08", 1, ""},
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 1, ""},
      {"-0000001", 0, "255 255 255\n"},  // negated in 32 bits
      {"0x12ZZZZ", 0, "0 0 18\n"},
      {"\t 0x1E  ", 0, "0 0 30\n"},
      {"0001020a", 0, "1 2 10\n"},       // lower case
      {"FFFFFFFF", 0, "255 255 255\n"},  // bits 24-31 ignored
  };
  for (const Case& c : cases) {
    SimProcess sim(dir.path(), {"--reply", c.reply});
    ASSERT_TRUE(sim.ready());
    Outcome r = cli({"read"});
    EXPECT_EQ(r.exit_code, c.exit_code) << '"' << c.reply << "\"\n" << r.err;
    EXPECT_EQ(r.out, c.out) << '"' << c.reply << '"';
    if (c.exit_code != 0) {
      EXPECT_EQ(r.err, "Reply not understood: it holds no hexadecimal number.\n");
    }
  }
}

// A reply of 10 bytes: the read takes exactly 8 and leaves the rest in the
// device's queue. Expected: the next request opens the pipe anew, the stale
// "99" is flushed, and every read gives the same right value (without the
// flush the second read would see "99000102" and print 0 1 2).
TEST_F(Faults, ReplyLongerThanEightBytesLeavesNothingForTheNextRead) {
  SimProcess sim(dir.path(), {"--reply", "0001020A99"});
  ASSERT_TRUE(sim.ready());
  for (int i = 0; i < 3; ++i) {
    Outcome r = cli({"--trace", "read"});
    ASSERT_EQ(r.exit_code, 0) << "read " << i << "\n" << r.err;
    EXPECT_EQ(r.out, "1 2 10\n") << "read " << i;
    EXPECT_TRUE(contains(trace_of(r.err), "read_usb OK"));
    EXPECT_FALSE(contains_prefix(trace_of(r.err), "10 - ")) << "never more than asked for";
  }
}

// ---------------------------------------------------------------------------
// Devices that vanish.

// Half a reply, then the device is unplugged. Expected: the read notices the
// hang-up at once (no 10 s wait), exit 1 saying the device was unplugged, and
// the next request finds no device at all.
TEST_F(Faults, DeviceVanishesInTheMiddleOfAReply) {
  SimProcess sim(dir.path(), {"--reply", "0001", "--vanish-after", "4"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const Lines t = trace_of(r.err);
  EXPECT_TRUE(contains(t, "4 - (4 / 8)")) << r.err;
  EXPECT_FALSE(contains(t, "read_usb OK"));
  EXPECT_FALSE(contains_prefix(t, "event_obj=")) << "a hang-up is not a time-out\n" << r.err;
  EXPECT_TRUE(contains(t, "2-read_usb USB Error !!!")) << r.err;
  EXPECT_EQ(user_lines(r.err), "Device unplugged during the transfer.\n");

  Outcome again = cli({"read"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, kNoDevice);
}

// The device vanishes in the middle of a write: after two and a half
// repetitions of a mebibyte, or a tenth into the first. Expected: a
// "written" line for each whole repetition, then
// "write usb fail !!!", the pipe closed, the sender's exit line, nothing
// else; exit 1 saying the device was unplugged (not that there is none); the
// device got exactly the bytes it took, in order.
TEST_F(Faults, DeviceVanishesInTheMiddleOfASend) {
  struct Case {
    std::size_t file_size;
    std::size_t vanish_after;
    long whole_repetitions;
  } const cases[] = {
      {1048576, 2621440, 2},
      {1048576, 100000, 0},
  };
  // The pseudo-terminal that stands in for the link holds what the host
  // wrote until the device reads it, and the host counts it written: under
  // load over 100 kB of it, lost when the device vanishes. Half a
  // repetition is far more than that, so the count is the device's own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vanish_after);
    const std::string size = std::to_string(c.file_size);
    const std::string record = file("record-" + std::to_string(c.vanish_after) + ".bin");
    const std::string data_path = file("data-" + size + ".bin");
    const std::string data = pattern(c.file_size);
    write_file(data_path, data);
    SimProcess sim(dir.path(),
                   {"--vanish-after", std::to_string(c.vanish_after), "--record", record});
    ASSERT_TRUE(sim.ready());
    Outcome s = cli({"--trace", "send", data_path, "--repeat", "5"});
    EXPECT_EQ(s.exit_code, 1) << s.err;
    const Lines t = trace_of(s.err);
    std::string written_line = "repeat=5 (";
    written_line.append(size).append("/").append(size).append(") written");
    EXPECT_EQ(count(t, written_line), c.whole_repetitions) << s.err;
    ASSERT_GE(t.size(), 3u);
    const Lines tail(t.end() - 3, t.end());
    EXPECT_EQ(tail, (Lines{"write usb fail !!!", "close_usb()", "Leave Send_Thread()..."}))
        << s.err;
    EXPECT_EQ(user_lines(s.err), "Device unplugged during the transfer.\n");
    std::string expected;
    while (expected.size() < c.vanish_after) expected += data;
    expected.resize(c.vanish_after);
    EXPECT_TRUE(recorded(record, expected.size()) == expected) << "bytes lost or out of order";
  }
}

// ---------------------------------------------------------------------------
// Devices that cannot be had.

// Another program holds the device exclusively. Expected: a send and a read
// touch nothing and say the device is busy (exit 1); list shows the
// interface but marks none as taken; once the other program lets go both go
// through.
TEST_F(Faults, DeviceHeldByAnotherProgram) {
  const std::string record = file("record.bin");
  const std::string data_path = file("data.bin");
  write_file(data_path, "payload");
  SimProcess sim(dir.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  OtherProgram other(dir.path() + "/dev/usb/lp0", O_RDWR, true);
  ASSERT_TRUE(other.holding());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", data_path}, std::vector<std::string>{"read"}}) {
    Outcome o = cli(args);
    EXPECT_EQ(o.exit_code, 1) << args[0];
    EXPECT_EQ(o.err, "Device busy: another program has it open.\n") << args[0];
    EXPECT_EQ(o.out, "") << args[0];
  }
  Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 1);
  EXPECT_EQ(l.out.find("* "), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(interface_path("QV0001")), std::string::npos) << l.out;
  EXPECT_EQ(read_file(record), "") << "nothing reached the device";

  other.let_go();
  Outcome again = cli({"send", data_path});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(recorded(record, 7), "payload");
  Outcome read = cli({"read"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "0 0 0\n");
}

// A user outside the device's group. As root the program runs as nobody
// against a node of mode 600; as anyone else against a node of mode 000.
// Expected: exit 1 and the line that tells the user what to do.
TEST_F(Faults, DevicePermissionRefused) {
  std::vector<std::string> prefix;
  std::string mode = "000";
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    mode = "600";
    chmod(dir.path().c_str(), 0755);  // nobody must reach the tree
  }
  SimProcess sim(dir.path(), {"--mode", mode});
  ASSERT_TRUE(sim.ready());
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {QUORVEL_CLI_PATH, "--trace", "read"});
  Outcome r = run_process(args, {"QUORVEL_DEVICE_ROOT=" + dir.path()});
  if (r.exit_code == 127 || r.err.find("setpriv:") != std::string::npos) {
    GTEST_SKIP() << "cannot run as another user here: " << r.err;
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(trace_of(r.err), "Fail to open " + interface_path("QV0001"))) << r.err;
  EXPECT_EQ(user_lines(r.err),
            "Permission denied on the device: install the quorvel package's udev rule "
            "(70-quorvel.rules) and plug the device in again, or add yourself to group lp.\n");
}

// ---------------------------------------------------------------------------
// Enumeration over odd and broken sysfs trees.

class BrokenTrees : public Faults {
 protected:
  void SetUp() override {
    sim_.emplace(sim_dir_.path(), std::vector<std::string>{"--interval", "7:8:9"});
    ASSERT_TRUE(sim_->ready());
    terminal_ = terminal_of(sim_dir_.path());
    ASSERT_FALSE(terminal_.empty());
  }
  // A device of the tree (serial QV0001) whose node leads to the live
  // simulated device.
  SysfsInterface live(unsigned minor, const std::string& port) const {
    SysfsInterface d = sim::usb_printer(port, minor);
    d.node_target = terminal_;
    return d;
  }

  TempDir sim_dir_;
  std::optional<SimProcess> sim_;
  std::string terminal_;
};

// Entries left half-made by a device going away, or never complete. Expected:
// each is passed over without a trace of its own, and the one whole device
// behind them is found, listed and read.
TEST_F(BrokenTrees, IncompleteEntriesArePassedOver) {
  SysfsInterface dangling = live(0, "1-2");
  dangling.device_link = "../../../devices/usb1/gone/gone:1.0";
  SysfsInterface no_vendor = live(1, "1-3");
  no_vendor.device_attributes.remove("idVendor");
  SysfsInterface no_product = live(2, "1-4");
  no_product.device_attributes.remove("idProduct");
  SysfsInterface bad_vendor = live(3, "1-5");
  bad_vendor.device_attributes.set("idVendor", "05z5\n");
  SysfsInterface into_a_file = live(4, "1-6");
  into_a_file.device_link = "../../../devices/usb1/1-6/1-6:1.0/bInterfaceClass";
  SysfsInterface whole = live(5, "1-7");
  whole.device_attributes.set("serial", "WHOLE\n");
  for (const SysfsInterface& d :
       {dangling, no_vendor, no_product, bad_vendor, into_a_file, whole}) {
    ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), d));
  }
  fs::create_directories(dir.path() + "/sys/class/usbmisc/lp6");  // no link at all

  Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  EXPECT_EQ(l.out, "* WHOLE  " + dir.path() + "/dev/usb/lp5  " + interface_path("WHOLE") + "\n");
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "7 8 9\n");
  EXPECT_TRUE(contains(trace_of(r.err), "0/8, outNameBuf=" + interface_path("WHOLE"))) << r.err;
}

// Serial numbers as devices report them. Expected: no serial (or an empty
// one) names the device by its port; '#', '\', ',', blanks, control and
// non-ASCII bytes each become '_', so the path keeps its four '#'-separated
// parts; the device is found and read in every case.
TEST_F(BrokenTrees, OddSerialsBecomeSafeInstanceIds) {
  struct Case {
    std::optional<std::string> serial;
    std::string instance_id;
  } const cases[] = {
      {std::nullopt, "1-9"},
      {std::string("\n"), "1-9"},
      {std::string("A#B C\\D,E\xc3\xa9\n"), "A_B_C_D_E__"},
      {std::string("\x7f~!\t{}\n"), "_~!_{}"},
      {std::string("SN 0001 \n"), "SN_0001_"},
  };
  for (const Case& c : cases) {
    clear_tree(dir.path());
    SysfsInterface d = live(0, "1-9");
    if (c.serial) {
      d.device_attributes.set("serial", *c.serial);
    } else {
      d.device_attributes.remove("serial");
    }
    ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), d));
    Outcome r = cli({"--trace", "read"});
    EXPECT_EQ(r.exit_code, 0) << c.instance_id << "\n" << r.err;
    EXPECT_EQ(r.out, "7 8 9\n");
    EXPECT_TRUE(contains(trace_of(r.err), "0/8, outNameBuf=" + interface_path(c.instance_id)))
        << r.err;
  }
}

// The simulator's own device without a serial number. Expected: the port
// name stands in and the device works as usual.
TEST_F(Faults, DeviceWithoutSerialIsNamedByItsPort) {
  SimProcess sim(dir.path(), {"--no-serial", "--interval", "1:2:3"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 2 3\n");
  EXPECT_TRUE(contains(trace_of(r.err), "0/8, outNameBuf=" + interface_path("1-1"))) << r.err;
}

// Interface paths at and past the 248 characters that leave room for the
// pipe name. Expected: 248 is taken; 249 is refused with its own trace line
// (never cut short and opened) and a later good interface is taken instead.
TEST_F(BrokenTrees, InterfacePathLongerThanTheBufferTakes) {
  const std::size_t fixed = interface_path("").size();
  ASSERT_EQ(fixed, 65u);
  const std::string fits(248 - fixed, 'F');
  const std::string too_long(249 - fixed, 'L');

  SysfsInterface at_limit = live(0, "1-2");
  at_limit.device_attributes.set("serial", fits + "\n");
  ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), at_limit));
  Outcome ok = cli({"--trace", "read"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "7 8 9\n");
  EXPECT_TRUE(contains(trace_of(ok.err), "pipeName=" + interface_path(fits) + "\\PIPE01"))
      << ok.err;

  clear_tree(dir.path());
  SysfsInterface over = live(0, "1-2");
  over.device_attributes.set("serial", too_long + "\n");
  ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), over));
  Outcome refused = cli({"--trace", "read"});
  EXPECT_EQ(refused.exit_code, 1);
  const Lines t = trace_of(refused.err);
  EXPECT_TRUE(contains(t, "devName is 249 characters long, more than 248 !!!")) << refused.err;
  EXPECT_FALSE(contains_prefix(t, "Success to open")) << refused.err;
  EXPECT_EQ(user_lines(refused.err), kNoDevice);

  SysfsInterface after = live(1, "1-3");
  after.device_attributes.set("serial", "SHORT\n");
  ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), after));
  Outcome next = cli({"--trace", "read"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(contains(trace_of(next.err), "1/8, outNameBuf=" + interface_path("SHORT")))
      << next.err;
}

// The sysfs entry is whole but the device node is not there. Expected: the
// open fails with its reason, exit 1, and no file of that odd name is made.
TEST_F(BrokenTrees, DeviceNodeMissing) {
  SysfsInterface d = live(0, "1-2");
  d.node_target.clear();
  ASSERT_NO_FATAL_FAILURE(add_to_tree(dir.path(), d));
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(trace_of(r.err), "Fail to open " + interface_path("QV0001"))) << r.err;
  EXPECT_EQ(user_lines(r.err),
            "Device present but not opened. (no such file or directory (ENOENT))\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/dev/usb/lp0"));
}

// A thousand printer-class interfaces, the device last. Expected: it is
// found at index 999 with the counter doubled to 1024, and read.
TEST_F(Faults, AThousandInterfacesDeviceLast) {
  SimProcess sim(dir.path(), {"--others", "999", "--interval", "3:2:1"});
  ASSERT_TRUE(sim.ready());
  Outcome r = cli({"--trace", "read"});
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
  EXPECT_EQ(r.out, "3 2 1\n");
  EXPECT_TRUE(contains(trace_of(r.err), "999/1024, outNameBuf=" + interface_path("QV0001")));
}

// ---------------------------------------------------------------------------
// Data files.

// A file the user may not read. Expected: "X can not be opened." with the
// reason, exit 3, and no device access.
TEST_F(Faults, DataFileNotReadable) {
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    chmod(dir.path().c_str(), 0755);
  }
  const std::string data_path = file("secret.bin");
  write_file(data_path, "secret");
  ASSERT_EQ(chmod(data_path.c_str(), 0), 0);
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {QUORVEL_CLI_PATH, "--trace", "send", data_path});
  Outcome s = run_process(args, {"QUORVEL_DEVICE_ROOT=" + dir.path()});
  if (s.exit_code == 127 || s.err.find("setpriv:") != std::string::npos) {
    GTEST_SKIP() << "cannot run as another user here: " << s.err;
  }
  EXPECT_EQ(s.exit_code, 3);
  EXPECT_EQ(user_lines(s.err), data_path + " can not be opened. (permission denied (EACCES))\n");
  EXPECT_FALSE(contains(trace_of(s.err), ">> GetUsbDeviceFileName()")) << s.err;
}

// Files at the size limit and one byte past it. Expected: 1,048,576 bytes go
// out whole; of 1,048,577 only the first 1,048,576 do; the device receives
// exactly those, once per repetition.
TEST_F(Faults, DataFilesAtTheSizeLimit) {
  const std::string record = file("record.bin");
  SimProcess sim(dir.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  const std::string content = pattern(1048577);
  std::string expected;
  for (std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
    const std::string data_path = file("data-" + std::to_string(size));
    write_file(data_path, content.substr(0, size));
    Outcome s = cli({"--trace", "send", data_path});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    const Lines t = trace_of(s.err);
    EXPECT_TRUE(contains(t, "nRead=1048576")) << size;
    EXPECT_TRUE(contains(t, "repeat=1 (1048576/1048576) written")) << size;
    expected += content.substr(0, 1048576);
    const std::string got = recorded(record, expected.size());
    EXPECT_EQ(got.size(), expected.size()) << size;
    EXPECT_TRUE(got == expected) << size;
  }
}

// Another program has the file open for writing. Expected: the send refuses
// it with "X can not be opened. (another program is writing it)", exit 3, and
// touches no device; a program that only reads it does not stand in the way,
// and once the writer is gone the file goes out.
TEST_F(Faults, DataFileBeingWrittenByAnotherProgram) {
  const std::string record = file("record.bin");
  SimProcess sim(dir.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  // Made by this user, so it belongs to the user the program runs as.
  const std::string data_path = file("growing.bin");
  write_file(data_path, "half-written");

  {
    OtherProgram writer(data_path, O_WRONLY, false);
    ASSERT_TRUE(writer.holding());
    Outcome s = cli({"--trace", "send", data_path});
    EXPECT_EQ(s.exit_code, 3) << s.err;
    EXPECT_EQ(user_lines(s.err),
              data_path + " can not be opened. (another program is writing it)\n");
    EXPECT_FALSE(contains(trace_of(s.err), ">> GetUsbDeviceFileName()"));
    EXPECT_EQ(read_file(record), "");
  }
  {
    OtherProgram reader(data_path, O_RDONLY, false);
    ASSERT_TRUE(reader.holding());
    Outcome s = cli({"send", data_path});
    EXPECT_EQ(s.exit_code, 0) << s.err;
  }
  EXPECT_EQ(recorded(record, 12), "half-written");
}

}  // namespace
}  // namespace qv::test
