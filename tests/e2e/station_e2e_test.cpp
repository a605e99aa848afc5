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
#include "tests/support/cli_folders.h"
#include "tests/support/files.h"
#include "tests/support/held_device.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/watching.h"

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

// Whether `signal_number` waits, sent to process `pid` and not taken yet
// (the ShdPnd mask of /proc/PID/status).
bool signal_pending(int pid, int signal_number) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return ((mask >> (signal_number - 1)) & 1u) != 0;
  }
  return false;
}

class Station : public ::testing::Test, protected CliFolders {
 protected:
  Outcome cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    return run_process(args, env());
  }
};

TEST_F(Station, EveryDeviceStoppedMidSendSaysHowFarEachGot) {
  const std::string data = data_file(100000);
  const std::string record = file("got.bin");
  // A device that takes 200 kB a second: 50 sends of 100 kB take 25 s.
  SimProcess sim(root.path(), {"--devices", "3", "--rate", "200000", "--record", record});
  ASSERT_TRUE(sim.ready());
  Child all({QUORVEL_CLI_PATH, "--device", "all", "send", data, "--repeat", "50"}, env());
  ASSERT_TRUE(all.started());
  // Every device is taking its bytes.
  ASSERT_TRUE(eventually([&] {
    for (const char* serial : {"QV0001", "QV0002", "QV0003"}) {
      if (read_file(record + "." + serial).empty()) return false;
    }
    return true;
  }));
  const Stopped stopped = stop_child(all, SIGINT);
  const Outcome& o = stopped.outcome;
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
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
}

// The built-in simulated device is the one thing a stopped run can leave in
// TMPDIR (its folder): each way of stopping takes it away, with the exit
// status a shell gives a program the signal ended.
TEST_F(Station, SimulatedDevicesStoppedLeaveNothingBehind) {
  const std::string record = file("got.bin");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    unlink(record.c_str());
    // A silent device: the read waits for an answer until the stop comes.
    Child all(
        {QUORVEL_CLI_PATH, "--simulate", "--silent", "--record", record, "--device", "all", "read"},
        env());
    ASSERT_TRUE(all.started());
    ASSERT_TRUE(eventually([&] { return !folder_entries(tmp.path()).empty(); }))
        << "no simulated device's folder in TMPDIR";
    // The read is under way: the device has its request.
    ASSERT_TRUE(eventually([&] {
      return read_file(record) ==
             "\x1b"
             "DPR";
    })) << "signal "
        << signal_number;
    const Stopped stopped = stop_child(all, signal_number);
    const Outcome& o = stopped.outcome;
    EXPECT_EQ(o.exit_code, 128 + signal_number) << "signal " << signal_number << ": " << o.err;
    EXPECT_LT(stopped.took_ms, kStopWithinMs) << "signal " << signal_number;
    EXPECT_EQ(o.out, "QV0001 Cancelled.\n") << "signal " << signal_number;
    EXPECT_EQ(o.err, "Stopped: 1 of 1 devices cut off.\n") << "signal " << signal_number;
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{}) << "signal " << signal_number;
  }
}

// --device all send reads the file once, whatever the number of devices,
// and every device gets the same bytes (the file could change between reads).
TEST_F(Station, EveryDeviceIsSentFromOneReadOfTheFile) {
  const std::string data = file("data.counted");
  std::string block(300000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 11 + i / 253);
  write_file(data, block);
  const std::string record = file("got.bin");
  const std::string opens = file("opens.log");
  SimProcess sim(root.path(), {"--devices", "3", "--record", record});
  ASSERT_TRUE(sim.ready());
  std::vector<std::string> environment = env();
  environment.insert(environment.end(),
                     {"LD_PRELOAD=" QUORVEL_FILE_SHIM, "QUORVEL_OPENS_LOG=" + opens,
                      "ASAN_OPTIONS=verify_asan_link_order=0"});
  const Outcome o = run_process(
      {QUORVEL_CLI_PATH, "--device", "all", "send", data, "--repeat", "2"}, environment);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(lines_of(o.out).size(), 3u) << o.out;
  EXPECT_EQ(read_file(opens), "o") << "opens of the file";
  for (const char* serial : {"QV0001", "QV0002", "QV0003"}) {
    EXPECT_TRUE(recorded(record + "." + serial, 2 * block.size()) == block + block) << serial;
  }
}

// A stop while --device all waits for a device to come: nothing was
// started, nothing is printed for a device, and it ends at once. The
// command never ran, so it did not succeed: 128 and the signal's number,
// as for a run cut off.
TEST_F(Station, EveryDeviceStoppedWhileWaitingForOne) {
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    LookCounter looks(root.path());
    Child all({QUORVEL_CLI_PATH, "--device", "all", "--wait", "30", "read"}, env());
    // Waiting: it has looked for a device and found none, twice.
    ASSERT_TRUE(looks.wait_begun(2)) << "signal " << signal_number;
    const Stopped stopped = stop_child(all, signal_number);
    EXPECT_LT(stopped.took_ms, kStopWithinMs) << "signal " << signal_number;
    EXPECT_EQ(stopped.outcome.exit_code, 128 + signal_number);
    EXPECT_EQ(stopped.outcome.out, "") << "signal " << signal_number;
    EXPECT_EQ(stopped.outcome.err.find("USB not connected"), std::string::npos)
        << "gave up the wait as if its time had run out: " << stopped.outcome.err;
  }
}

// A second Ctrl-C ends the program at once, where the first one's orderly
// end cannot come: here it waits to write its trace into a pipe nobody
// reads.
TEST_F(Station, ASecondCtrlCEndsWhatTheFirstCannot) {
  const std::string data = data_file(100);
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "3", "--record", record});
  ASSERT_TRUE(sim.ready());
  // Three devices' trace lines of 1000 repetitions each: far more than a
  // pipe holds, printed once every device is done.
  Child all({QUORVEL_CLI_PATH, "--trace", "--device", "all", "send", data, "--repeat", "1000"},
            env());
  ASSERT_TRUE(all.started());
  // One of its threads (the one that writes the lines) waiting in the
  // kernel to write into the full pipe.
  const auto writing_into_the_pipe = [&] {
    const std::string tasks = "/proc/" + std::to_string(all.pid()) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      if (read_file(task.path().string() + "/wchan").find("pipe_write") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return all.err_waiting() > 60000 && writing_into_the_pipe(); }))
      << "never waited on the pipe: " << all.err_waiting() << " bytes in it";
  ASSERT_EQ(kill(all.pid(), SIGINT), 0);
  // Two signals of one kind pending are one: the second comes once the
  // first has been taken.
  ASSERT_TRUE(eventually([&] { return !signal_pending(all.pid(), SIGINT); }));
  // The second must end it while the pipe is still full: once the test
  // reads, the first one's orderly end can come too. Left alone, that end
  // comes half a second after the first, with nothing taken, and exit 0
  // (every device was done): the second comes within milliseconds.
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(all.pid(), SIGINT), 0);
  EXPECT_TRUE(eventually([&] { return all.ended(); })) << "the second Ctrl-C left it running";
  const auto took_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - signalled)
          .count();
  const Outcome o = all.finish(kPatienceMs);
  EXPECT_EQ(o.exit_code, 128 + SIGINT);
  EXPECT_LT(took_ms, kStopWithinMs);
  // Ended where it stood: it never came to its last words.
  EXPECT_EQ(o.err.find("Stopped:"), std::string::npos) << last_line(o.err);
  EXPECT_LT(lines_of(o.out).size(), 3u) << o.out;
}

// A device that is busy just after its plug is tried again for 5 s. A stop
// during those tries ends watch at once; one left busy gets its failure once
// the 5 s are up, and watch goes on.
TEST_F(Station, WatchRetriesABusyDeviceFor5sThenGivesItsFailure) {
  const std::string record = file("got.bin");
  HeldDevice held({"--record", record});
  ASSERT_TRUE(held.ready());
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;
  const sim::SysfsInterface plugged = held.entry(0);

  {
    sim::SysfsEntries made;
    Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "write", "7", "8"}, env());
    ASSERT_TRUE(watch.ready());
    ASSERT_TRUE(sim::add_sysfs_interface(root.path(), plugged, &made, &error)) << error;
    // Tried and found busy more than once.
    ASSERT_TRUE(watch.looks().wait_whole(3));
    const Stopped stopped = watch.stop(SIGTERM);
    EXPECT_LT(stopped.took_ms, kStopWithinMs);
    // A device still being tried at the stop never got its command: it was
    // cut off, as one stopped in mid-transfer is.
    EXPECT_EQ(stopped.outcome.out, "QVB Cancelled.\n");
    EXPECT_EQ(stopped.outcome.exit_code, 1);
    EXPECT_EQ(last_line(stopped.outcome.err), "Stopped: 1 device cut off.") << stopped.outcome.err;
    sim::remove_sysfs_entries(made);  // unplugged
  }

  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "write", "7", "8"}, env());
  ASSERT_TRUE(watch.ready());
  ASSERT_TRUE(sim::add_sysfs_interface(root.path(), plugged, nullptr, &error)) << error;
  const auto plugged_at = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.child().first_line(), "QVB Device busy: another program has it open.\n");
  const auto tried_for = std::chrono::steady_clock::now() - plugged_at;
  EXPECT_GE(tried_for, milliseconds(5000)) << "gave up before its 5 s";
  // Once given up, it is left alone: watch goes on, and ends well.
  ASSERT_TRUE(watch.looks().wait_whole(2));
  const Stopped stopped = watch.stop(SIGTERM);
  EXPECT_EQ(stopped.outcome.exit_code, 0) << stopped.outcome.err;
  EXPECT_EQ(stopped.outcome.out, "");
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
  held.let_go();
  EXPECT_EQ(recorded(record, 0), "");
}

TEST_F(Station, WatchStoppedMidSendEndsWithTheDeviceCutOff) {
  const std::string data = data_file(100000);
  const std::string record = file("got.bin");
  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "send", data, "--repeat", "100"}, env());
  ASSERT_TRUE(watch.ready());
  // Plugged in while watching: the send starts, on a device that is slow.
  SimProcess sim(root.path(), {"--rate", "100000", "--record", record});
  ASSERT_TRUE(sim.ready());
  // Under way: the device has taken more than one repetition.
  ASSERT_TRUE(eventually([&] { return read_file(record).size() > 100000; }));
  const Stopped stopped = watch.stop(SIGTERM);
  const Outcome& o = stopped.outcome;
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(last_line(o.err), "Stopped: 1 device cut off.") << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 1u) << o.out;
  EXPECT_EQ(lines[0].rfind("QV0001 Cancelled after ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" / 100."), std::string::npos) << lines[0];
}

TEST_F(Station, WatchWithNothingCutOffEndsWell) {
  const std::string data = data_file(1000);
  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "send", data, "--repeat", "3"}, env());
  ASSERT_TRUE(watch.ready());
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  const std::string line = watch.child().first_line();
  EXPECT_EQ(line.rfind("QV0001 sent 3 x 1000 bytes in 0:0", 0), 0u) << line;
  EXPECT_NE(line.find(" MB/s\n"), std::string::npos) << line;
  const Stopped stopped = watch.stop(SIGINT);
  const Outcome& o = stopped.outcome;
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

TEST_F(Station, ADeviceGoneFromTheListForAMomentIsNoNewPlug) {
  const std::string record = file("got.bin");
  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "write", "7", "8"}, env());
  ASSERT_TRUE(watch.ready());
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(watch.child().first_line(), "QV0001\n");

  // Its driver lets go and binds again: the node leaves the list for a
  // whole look or more, and comes back on the same plug.
  const std::string entry = root.path() + "/sys/class/usbmisc/lp0";
  ASSERT_EQ(std::rename(entry.c_str(), (entry + ".away").c_str()), 0);
  ASSERT_TRUE(watch.looks().wait_whole(2)) << "no look saw it gone";
  ASSERT_EQ(std::rename((entry + ".away").c_str(), entry.c_str()), 0);
  ASSERT_TRUE(watch.looks().wait_whole(2)) << "no look saw it back";

  const Stopped stopped = watch.stop(SIGTERM);
  const Outcome& o = stopped.outcome;
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "") << "acted on again for a driver's coming and going";
  EXPECT_EQ(recorded(record, 16), std::string("\x1b") + "DPW00070800\x1b" + "DPR");
}

TEST_F(Station, ADeviceBusyJustAfterItsPlugIsTriedAgain) {
  // The device program serves elsewhere; its node is held by another
  // program when the device shows up in the watched tree.
  const std::string record = file("got.bin");
  HeldDevice held({"--record", record});
  ASSERT_TRUE(held.ready());
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;

  Watching watch(root.path(), {QUORVEL_CLI_PATH, "--trace", "watch", "write", "7", "8"}, env());
  ASSERT_TRUE(watch.ready());
  ASSERT_TRUE(sim::add_sysfs_interface(root.path(), held.entry(0), nullptr, &error)) << error;
  // Busy for its first tries (each finds the device afresh, a look of its
  // own), then free: written once, as if it had been free all along.
  ASSERT_TRUE(watch.looks().wait_whole(3));
  held.let_go();
  EXPECT_EQ(watch.child().first_line(), "QVB\n");
  const Stopped stopped = watch.stop(SIGTERM);
  const Outcome& o = stopped.outcome;
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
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
  // open succeeded. A file whose disk fails part way through gives its
  // first 64 KiB and then EIO (through a shim over the system's read): the
  // bytes before the failure are not sent as if they were the file.
  const std::string failing = file("data.fails");
  write_file(failing, std::string(200000, 'f'));
  const std::vector<std::string> failing_part_way = {
      "LD_PRELOAD=" QUORVEL_FILE_SHIM, "QUORVEL_READ_FAILS_AFTER=65536",
      // A sanitizer's runtime wants to come first; the shim only adds a call.
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string path;
  } cases[] = {
      {{"send", "/proc/self/mem"}, {}, "/proc/self/mem"},
      {{"--device", "all", "send", "/proc/self/mem"}, {}, "/proc/self/mem"},
      {{"--trace", "send", failing}, failing_part_way, failing},
      {{"--trace", "--device", "all", "send", failing}, failing_part_way, failing},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), QUORVEL_CLI_PATH);
    std::vector<std::string> environment = env();
    environment.insert(environment.end(), c.env.begin(), c.env.end());
    const Outcome o = run_process(argv, environment);
    EXPECT_EQ(o.exit_code, 3) << o.err;
    EXPECT_NE(o.err.find(c.path + " can not be opened. ("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("EIO"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(recorded(record + ".QV0001", 0), "");
  EXPECT_EQ(recorded(record + ".QV0002", 0), "");
}

}  // namespace
}  // namespace qv::test
