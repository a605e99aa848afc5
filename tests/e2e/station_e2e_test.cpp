// quorvel-cli as a station runs it: several devices at once and watch, left
// running and then stopped, devices that share a serial, a file that fails
// to read. Whole processes against simulated devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

namespace qv::test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? std::string() : lines.back();
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class Station : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return {"QUORVEL_DEVICE_ROOT=" + root.path(), "TMPDIR=" + tmp.path()};
  }
  Outcome cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, env());
  }
  std::string file(const std::string& name) const { return scratch.path() + "/" + name; }
  std::string data_file(std::size_t size) const {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = file("data.bin");
    write_file(path, block);
    return path;
  }

  TempDir root;
  TempDir scratch;
  TempDir tmp;  // the programs' TMPDIR: what they leave behind shows here
};

TEST_F(Station, EveryDeviceStoppedMidSendSaysHowFarEachGot) {
  const std::string data = data_file(100000);
  const std::string record = file("got.bin");
  // A device that takes 200 kB a second: 50 sends of 100 kB take 25 s.
  SimProcess sim(root.path(), {"--devices", "3", "--rate", "200000", "--record", record});
  ASSERT_TRUE(sim.ready());
  Child all({QUORVEL_CLI_PATH, "--device", "all", "send", data, "--repeat", "50"}, env());
  ASSERT_TRUE(all.started());
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_EQ(kill(all.pid(), SIGINT), 0);
  // Given up (and killed) well before the 25 s the sends would take.
  const Outcome o = all.finish(10000);
  EXPECT_EQ(o.exit_code, 130) << o.err;
  EXPECT_EQ(last_line(o.err), "Stopped: 3 of 3 devices cut off.") << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.out;
  for (int n = 1; n <= 3; ++n) {
    const std::string serial = "QV000" + std::to_string(n);
    int done = -1;
    char dot = 0;
    const std::string& line = lines[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(std::sscanf(line.c_str(), ("QV000%*d Cancelled after %d / 50%c"), &done, &dot), 2)
        << line;
    EXPECT_EQ(line.rfind(serial + " ", 0), 0u) << line;
    EXPECT_EQ(dot, '.');
    // The device gets every repetition it was counted for (what the
    // terminal's buffer held reaches it later), and not all 50.
    const std::size_t counted = static_cast<std::size_t>(done) * 100000;
    const std::size_t got = recorded(record + "." + serial, counted).size();
    EXPECT_GE(got, counted) << line;
    EXPECT_LT(got, 50u * 100000) << line;
  }
  // No copy of the file, nor anything else, is left behind.
  EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{});
}

TEST_F(Station, WatchStoppedMidSendEndsWithTheDeviceCutOff) {
  const std::string data = data_file(100000);
  Child watch({QUORVEL_CLI_PATH, "watch", "send", data, "--repeat", "100"}, env());
  ASSERT_TRUE(watch.started());
  std::this_thread::sleep_for(milliseconds(500));
  // Plugged in while watching: the send starts, on a device that is slow.
  SimProcess sim(root.path(), {"--rate", "100000"});
  ASSERT_TRUE(sim.ready());
  std::this_thread::sleep_for(milliseconds(3000));
  ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
  const Outcome o = watch.finish(10000);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(last_line(o.err), "Stopped: 1 device cut off.") << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 1u) << o.out;
  EXPECT_EQ(lines[0].rfind("QV0001 Cancelled after ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" / 100."), std::string::npos) << lines[0];
}

TEST_F(Station, WatchWithNothingCutOffEndsWell) {
  const std::string data = data_file(1000);
  Child watch({QUORVEL_CLI_PATH, "watch", "send", data, "--repeat", "3"}, env());
  ASSERT_TRUE(watch.started());
  std::this_thread::sleep_for(milliseconds(500));
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  const std::string line = watch.first_line();
  EXPECT_EQ(line.rfind("QV0001 sent 3 x 1000 bytes in 0:0", 0), 0u) << line;
  EXPECT_NE(line.find(" MB/s\n"), std::string::npos) << line;
  ASSERT_EQ(kill(watch.pid(), SIGINT), 0);
  const Outcome o = watch.finish(10000);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

TEST_F(Station, ADeviceGoneFromTheListForAMomentIsNoNewPlug) {
  const std::string record = file("got.bin");
  Child watch({QUORVEL_CLI_PATH, "watch", "write", "7", "8"}, env());
  ASSERT_TRUE(watch.started());
  std::this_thread::sleep_for(milliseconds(500));
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(watch.first_line(), "QV0001\n");

  // Its driver lets go and binds again: the node leaves the list for longer
  // than one look (once a second here), and comes back on the same plug.
  const std::string entry = root.path() + "/sys/class/usbmisc/lp0";
  ASSERT_EQ(std::rename(entry.c_str(), (entry + ".away").c_str()), 0);
  std::this_thread::sleep_for(milliseconds(2500));
  ASSERT_EQ(std::rename((entry + ".away").c_str(), entry.c_str()), 0);
  std::this_thread::sleep_for(milliseconds(2500));

  ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
  const Outcome o = watch.finish(10000);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "") << "acted on again for a driver's coming and going";
  EXPECT_EQ(recorded(record, 16), std::string("\x1b") + "DPW00070800\x1b" + "DPR");
}

TEST_F(Station, ADeviceBusyJustAfterItsPlugIsTriedAgain) {
  // The device program serves elsewhere; its node is held by another
  // program when the device shows up in the watched tree.
  TempDir other;
  const std::string record = file("got.bin");
  SimProcess sim(other.path(), {"--serial", "QVB", "--record", record});
  ASSERT_TRUE(sim.ready());
  OtherProgram holder(other.path() + "/dev/usb/lp0", O_RDWR, true);
  ASSERT_TRUE(holder.holding());
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;

  Child watch({QUORVEL_CLI_PATH, "--trace", "watch", "write", "7", "8"}, env());
  ASSERT_TRUE(watch.started());
  std::this_thread::sleep_for(milliseconds(500));
  sim::SysfsInterface plugged = sim::simulated_printer("1-2", 0, std::string("QVB"));
  plugged.node_target = std::filesystem::read_symlink(other.path() + "/dev/usb/lp0").string();
  ASSERT_TRUE(sim::add_sysfs_interface(root.path(), plugged, nullptr, &error)) << error;
  // Busy for its first look or two, then free: written once, as if it had
  // been free all along.
  std::this_thread::sleep_for(milliseconds(2000));
  holder.let_go();
  EXPECT_EQ(watch.first_line(), "QVB\n");
  ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
  const Outcome o = watch.finish(10000);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.err.find("Fail to open"), std::string::npos) << "never met the busy node: " << o.err;
  EXPECT_EQ(recorded(record, 16), std::string("\x1b") + "DPW00070800\x1b" + "DPR");
}

// Two devices on one root that share the serial QV1: the second one's
// entries are written beside the first's, leading to a device program of
// its own under `other`.
void add_twin(const std::string& root, const std::string& other) {
  sim::SysfsInterface twin = sim::simulated_printer("1-2", 1, std::string("QV1"));
  twin.node_target = std::filesystem::read_symlink(other + "/dev/usb/lp0").string();
  std::string error;
  ASSERT_TRUE(sim::add_sysfs_interface(root, twin, nullptr, &error)) << error;
}

TEST_F(Station, TwinsGoByTheirPortsAndTheirSharedSerialNamesNone) {
  TempDir other;
  SimProcess a(root.path(), {"--serial", "QV1", "--interval", "1:1:1"});
  SimProcess b(other.path(), {"--serial", "QV1", "--interval", "2:2:2"});
  ASSERT_TRUE(a.ready() && b.ready());
  ASSERT_NO_FATAL_FAILURE(add_twin(root.path(), other.path()));
  const std::string node_a = root.path() + "/dev/usb/lp0";
  const std::string node_b = root.path() + "/dev/usb/lp1";

  const Outcome l = cli({"list"});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  const std::vector<std::string> listed = lines_of(l.out);
  ASSERT_EQ(listed.size(), 2u) << l.out;
  EXPECT_EQ(listed[0].rfind("* 1-1  " + node_a + "  \\\\?\\usb#vid_0525&pid_a701#1-1#", 0), 0u)
      << listed[0];
  EXPECT_EQ(listed[1].rfind("  1-2  " + node_b + "  \\\\?\\usb#vid_0525&pid_a701#1-2#", 0), 0u)
      << listed[1];

  const Outcome all = cli({"--device", "all", "read"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "1-1 1 1 1\n1-2 2 2 2\n");
  const Outcome json = cli({"--device", "all", "--json", "read"});
  const std::vector<std::string> objects = lines_of(json.out);
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(nlohmann::json::parse(objects[0]).at("node"), node_a);
  EXPECT_EQ(nlohmann::json::parse(objects[1]).at("node"), node_b);
  EXPECT_EQ(nlohmann::json::parse(objects[1]).at("hours"), 2);

  // The serial they share names neither: refused, naming both.
  for (const Outcome& refused :
       {cli({"--device", "qv1", "read"}),
        run_process({QUORVEL_CLI_PATH, "write", "3", "3"},
                    {"QUORVEL_DEVICE_ROOT=" + root.path(), "QUORVEL_DEVICE=QV1"})}) {
    EXPECT_EQ(refused.exit_code, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("names 2 devices (" + node_a + ", " + node_b +
                               "); choose one by its node or interface path"),
              std::string::npos)
        << refused.err;
  }
  // A node or a port id names one.
  EXPECT_EQ(cli({"--device", node_b, "read"}).out, "2 2 2\n");
  EXPECT_EQ(cli({"--device", "1-1", "read"}).out, "1 1 1\n");
}

TEST_F(Station, AFileThatFailsToReadIsSentToNoDevice) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "2", "--record", record});
  ASSERT_TRUE(sim.ready());
  // Reading a process's own memory from its start fails with EIO after the
  // open succeeded: a file that breaks mid-read, as a failing disk does.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", "/proc/self/mem"},
        std::vector<std::string>{"--device", "all", "send", "/proc/self/mem"}}) {
    const Outcome o = cli(args);
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find("/proc/self/mem can not be opened. ("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("EIO"), std::string::npos) << o.err;
  }
  EXPECT_EQ(recorded(record + ".QV0001", 0), "");
  EXPECT_EQ(recorded(record + ".QV0002", 0), "");
}

}  // namespace
}  // namespace qv::test
