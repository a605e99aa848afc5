// What a script and a user at a terminal get from quorvel-cli: the live
// board through a real pseudo-terminal (stopped with Ctrl-S, too small for
// every device), empty and piped files, a stop while a file is loaded from
// a pipe still open, a closed pipe, and the exit status and line of a run
// stopped or unplugged while it waited. Whole processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/linux/pty_device.h"
#include "sim/linux/sysfs_tree.h"
#include "tests/support/cli_folders.h"
#include "tests/support/files.h"
#include "tests/support/held_device.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_screen.h"
#include "tests/support/wait.h"
#include "tests/support/watching.h"

namespace qv::test {
namespace {

class Output : public ::testing::Test, protected CliFolders {
 protected:
  std::size_t size_of(const std::string& path) const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
  }
  Outcome shell(const std::string& script) {
    return run_process({"/bin/bash", "-c", script}, env());
  }
};

// The lines a user reads back, each line rejoined where the terminal wrapped
// it (a device's lines start with its serial).
std::vector<std::string> logical_lines(const std::vector<std::string>& rows) {
  std::vector<std::string> lines;
  for (const std::string& row : rows) {
    if (lines.empty() || row.rfind("QV", 0) == 0) {
      lines.push_back(row);
    } else {
      lines.back() += row;
    }
  }
  return lines;
}

TEST_F(Output, TheBoardOnASmallTerminalLeavesEachFinalLineOnceWholeAndNoRowBehind) {
  const std::string data = data_file(1000);
  // 12 devices, a window of 6 rows, 40 columns: a final line takes two.
  PtyProcess cli({QUORVEL_CLI_PATH, "--simulate", "--devices", "12", "--rate", "20000", "--device",
                  "all", "send", data, "--repeat", "3"},
                 env(), 40, 6);
  ASSERT_TRUE(cli.started());
  EXPECT_EQ(cli.wait_end(kPatienceMs, true), 0) << cli.output();
  TerminalScreen screen(40, 6);
  screen.apply(cli.output());
  const std::vector<std::string> lines = logical_lines(screen.all());
  ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(screen.all());
  for (int i = 0; i < 12; ++i) {
    char serial[8];
    std::snprintf(serial, sizeof serial, "QV%04d", i + 1);
    const std::regex final_line(std::string(serial) +
                                R"( sent 3 x 1000 bytes in \d+:\d\d, \d+\.\d ?MB/s)");
    EXPECT_TRUE(std::regex_match(lines[i], final_line)) << lines[i];
  }
  EXPECT_NE(cli.output().find(" more running"), std::string::npos)
      << "the rows that did not fit uncounted";
}

TEST_F(Output, CtrlSOnTheTerminalHoldsUpNoTransferAndSigtermStillEndsTheRun) {
  const std::string data = data_file(100000);
  const std::string record = file("got.bin");
  // 200 kB a second a device: 50 sends of 100 kB take 25 s.
  SimProcess sim(root.path(), {"--devices", "3", "--rate", "200000", "--record", record});
  ASSERT_TRUE(sim.ready());
  PtyProcess cli({QUORVEL_CLI_PATH, "--device", "all", "send", data, "--repeat", "50"}, env(), 80,
                 24);
  ASSERT_TRUE(cli.started());
  ASSERT_TRUE(cli.wait_for(" / 50", kPatienceMs)) << cli.output();
  cli.type("\x13");  // Ctrl-S: the terminal takes no more output
  const std::vector<std::string> records = {record + ".QV0001", record + ".QV0002",
                                            record + ".QV0003"};
  std::vector<std::size_t> at_stop;
  for (const std::string& r : records) at_stop.push_back(size_of(r));
  // Every device goes on taking its bytes: 300 kB more is 1.5 s of each.
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return size_of(records[i]) >= at_stop[i] + 300000; }))
        << records[i] << " stalled at " << size_of(records[i]);
  }
  ASSERT_EQ(kill(cli.pid(), SIGTERM), 0);
  const auto asked = std::chrono::steady_clock::now();
  // The terminal stays stopped: the run ends without showing its last lines.
  EXPECT_EQ(cli.wait_end(5000, false), 128 + SIGTERM) << "the stop waited on the terminal";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
}

TEST_F(Output, AStopAfterEveryDeviceFinishedCutsNothingOff) {
  const std::string data = data_file(1000);
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "2", "--record", record});
  ASSERT_TRUE(sim.ready());
  PtyProcess cli({QUORVEL_CLI_PATH, "--device", "all", "send", data, "--repeat", "2"}, env(), 80,
                 24);
  ASSERT_TRUE(cli.started());
  cli.type("\x13");  // stopped before its first line: it cannot end by itself
  EXPECT_EQ(recorded(record + ".QV0001", 2000).size(), 2000u);
  EXPECT_EQ(recorded(record + ".QV0002", 2000).size(), 2000u);
  EXPECT_EQ(cli.wait_end(300, false), -1) << "ended without showing its lines";
  ASSERT_EQ(kill(cli.pid(), SIGTERM), 0);
  EXPECT_EQ(cli.wait_end(5000, false), 0) << "both devices had their sends";
}

// Lines without a board (a read, a write, and with --trace) wait for a
// stopped terminal on the board's thread too: neither the devices nor the
// stop wait with them.
TEST_F(Output, CtrlSHoldsUpNoLineOfAReadOrWriteAndSigtermStillEnds) {
  // The write, and the read that checks it.
  const std::string frame = std::string("\x1b") + "DPW00070800\x1b" + "DPR";
  // A device has taken the frames before its run has its reply: a stop
  // between the two cuts that run off. Both runs are over once their end
  // records are in the ledger (each is on disk before its line is shown,
  // and the terminal holds the lines).
  const auto both_ended = [](const std::string& ledger) {
    return eventually([&ledger] {
      const std::string records = read_file(ledger);
      std::size_t ends = 0;
      for (std::size_t at = 0; (at = records.find("\"event\":\"end\"", at)) != std::string::npos;
           ++at) {
        ++ends;
      }
      return ends == 2;
    });
  };
  for (const bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "with --trace" : "without --trace");
    std::vector<std::string> options = {QUORVEL_CLI_PATH};
    if (trace) options.emplace_back("--trace");

    TempDir now;
    const std::string record = file(trace ? "all-traced.bin" : "all.bin");
    SimProcess sim(now.path(), {"--devices", "2", "--record", record});
    ASSERT_TRUE(sim.ready());
    std::vector<std::string> args = options;
    const std::string ledger = file(trace ? "all-traced.jsonl" : "all.jsonl");
    args.insert(args.end(), {"--ledger", ledger, "--device", "all", "write", "7", "8"});
    PtyProcess all(args, {"QUORVEL_DEVICE_ROOT=" + now.path(), "TMPDIR=" + tmp.path()}, 80, 24);
    ASSERT_TRUE(all.started());
    all.type("\x13");  // stopped before its first line
    EXPECT_EQ(recorded(record + ".QV0001", frame.size()), frame);
    EXPECT_EQ(recorded(record + ".QV0002", frame.size()), frame);
    EXPECT_TRUE(both_ended(ledger)) << "a run held up";
    ASSERT_EQ(kill(all.pid(), SIGTERM), 0);
    EXPECT_EQ(all.wait_end(5000, false), 0) << "--device all waited on the terminal";

    TempDir later;
    const std::string watched = file(trace ? "watched-traced.bin" : "watched.bin");
    args = options;
    const std::string watch_ledger = file(trace ? "watched-traced.jsonl" : "watched.jsonl");
    args.insert(args.end(), {"--ledger", watch_ledger, "watch", "write", "7", "8"});
    LookCounter looks(later.path());
    PtyProcess watch(args, {"QUORVEL_DEVICE_ROOT=" + later.path(), "TMPDIR=" + tmp.path()}, 80, 24);
    ASSERT_TRUE(watch.started());
    watch.type("\x13");
    // The listing at its start and its first look are behind it.
    ASSERT_TRUE(looks.wait_begun(3));
    SimProcess plugged(later.path(), {"--devices", "2", "--record", watched});
    ASSERT_TRUE(plugged.ready());
    EXPECT_EQ(recorded(watched + ".QV0001", frame.size()), frame);
    EXPECT_EQ(recorded(watched + ".QV0002", frame.size()), frame);
    EXPECT_TRUE(both_ended(watch_ledger)) << "a run held up";
    ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
    EXPECT_EQ(watch.wait_end(5000, false), 0) << "watch waited on the terminal";
  }
}

// With --trace each device's trace lines still come just before its line,
// in list order, on one screen (2>&1).
TEST_F(Output, TraceLinesComeJustBeforeTheirDevicesLine) {
  SimProcess sim(root.path(), {"--devices", "3"});
  ASSERT_TRUE(sim.ready());
  const Outcome o = shell(std::string(QUORVEL_CLI_PATH) + " --trace --device all read 2>&1");
  EXPECT_EQ(o.exit_code, 0) << o.out;
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(o.out.substr(at, end - at));
  }
  std::vector<std::string> results;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("@~@ : ", 0) == 0) continue;
    results.push_back(lines[i]);
    ASSERT_GT(i, 0u) << o.out;
    EXPECT_EQ(lines[i - 1], "@~@ : Leave Quorvel_Thread(read)") << o.out;
  }
  EXPECT_EQ(results, std::vector<std::string>({"QV0001 0 0 0", "QV0002 0 0 0", "QV0003 0 0 0"}));
}

TEST_F(Output, AnEmptyFileIsAFailureThatTouchesNoDevice) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "2", "--record", record});
  ASSERT_TRUE(sim.ready());
  const std::string empty = file("empty.bin");
  write_file(empty, "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{QUORVEL_CLI_PATH, "send", empty},
        std::vector<std::string>{QUORVEL_CLI_PATH, "--device", "all", "send", empty}}) {
    const Outcome o = run_process(args, env());
    EXPECT_EQ(o.exit_code, 3) << args[1];
    EXPECT_EQ(o.err, empty + " is empty: nothing sent.\n") << args[1];
    EXPECT_EQ(o.out, "") << args[1];
  }
  EXPECT_EQ(read_file(record + ".QV0001"), "");
  EXPECT_EQ(read_file(record + ".QV0002"), "");
}

TEST_F(Output, AFileFromAPipeSendsWhatThePipeHeld) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  // Under a mebibyte, and over it (the first mebibyte is sent).
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1048576 + 5000}}) {
    const std::string data = data_file(size);
    const std::string expected = read_file(data).substr(0, 1048576);
    const std::string cli = std::string(QUORVEL_CLI_PATH);
    for (const std::string& script : {"cat '" + data + "' | " + cli + " send -",
                                      "cat '" + data + "' | " + cli + " send /dev/stdin",
                                      cli + " send <(cat '" + data + "')"}) {
      write_file(record, "");
      const Outcome o = shell(script);
      EXPECT_EQ(o.exit_code, 0) << script << ": " << o.err;
      EXPECT_EQ(recorded(record, expected.size()) == expected, true) << script;
    }
  }
}

// watch send -: standard input is read once, before the first look, and
// every plug takes those bytes (a second load of the pipe would find it
// empty).
TEST_F(Output, WatchSendFromAPipeGivesEveryPlugWhatThePipeHeld) {
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;
  const std::string expected = read_file(data_file(3000));
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(write(input[1], expected.data(), expected.size()),
            static_cast<ssize_t>(expected.size()));
  close(input[1]);  // the writer is done, as `cat f |` is
  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "send", "-"}, env(), input[0]);
  close(input[0]);
  ASSERT_TRUE(watch.ready());
  for (const std::string name : {"a.bin", "b.bin"}) {
    const std::string record = file(name);
    {
      SimProcess plugged(root.path(), {"--serial", "QV0001", "--record", record});
      ASSERT_TRUE(plugged.ready());
      const std::string line = watch.child().first_line();
      EXPECT_EQ(line.rfind("QV0001 ", 0), 0u) << line;
      EXPECT_EQ(line.find("empty"), std::string::npos) << line;
    }
    ASSERT_TRUE(watch.looks().wait_whole()) << "no look saw it gone";
    EXPECT_TRUE(recorded(record, expected.size()) == expected) << name << " got other bytes";
  }
  const Stopped stopped = watch.stop(SIGTERM);
  EXPECT_EQ(stopped.outcome.exit_code, 0) << stopped.outcome.err;
}

// A stop while --device all still waits for standard input to end ends the
// run at once, as any stop does, and nothing is sent. The writer keeps the
// pipe open; a write larger than the pipe holds returns only once the load
// is reading it, after the stop handler was taken.
TEST_F(Output, AStopWhileStandardInputIsStillOpenEndsTheRun) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--devices", "2", "--record", record});
  ASSERT_TRUE(sim.ready());
  const std::string data = data_file(300000);
  const std::string fifo = file("input");
  const Outcome o = shell(
      "mkfifo '" + fifo + "'; " + QUORVEL_CLI_PATH + " --device all send - <'" + fifo +
      "' & cli=$!; (sleep 10; kill -KILL $cli) >/dev/null 2>&1 & watchdog=$!; exec 4>'" + fifo +
      "'; head -c 200000 '" + data + "' >&4; kill -TERM $cli; wait $cli; echo $?; kill $watchdog");
  EXPECT_EQ(o.out, "143\n") << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(record + ".QV0001"), "");
  EXPECT_EQ(read_file(record + ".QV0002"), "");
}

// watch send with its file a pipe still open (as `watch send -` from a
// writer that does not close): a stop cuts the plugged device off, which
// never got the command, as a stop in mid-transfer does.
TEST_F(Output, AStopWhileWatchsSendWaitsOnAnOpenPipeCutsItsDeviceOff) {
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;
  const std::string fifo = file("input");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer for the whole test (it reads nothing itself).
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Watching watch(root.path(), {QUORVEL_CLI_PATH, "watch", "send", fifo}, env());
  ASSERT_TRUE(watch.ready());
  const std::string record = file("got.bin");
  SimProcess plugged(root.path(), {"--record", record});
  ASSERT_TRUE(plugged.ready());
  // More than the pipe holds is in only once the device's load reads it.
  const std::string part(200000, 'x');
  std::size_t put = 0;
  EXPECT_TRUE(eventually([&] {
    const ssize_t n = write(writer, part.data() + put, part.size() - put);
    if (n > 0) put += static_cast<std::size_t>(n);
    return put == part.size();
  })) << "the load did not read";
  const Stopped stopped = watch.stop(SIGTERM);
  close(writer);
  EXPECT_LT(stopped.took_ms, kStopWithinMs);
  EXPECT_EQ(stopped.outcome.out, "QV0001 Cancelled.\n");
  EXPECT_EQ(stopped.outcome.exit_code, 1);
  EXPECT_NE(stopped.outcome.err.find("Stopped: 1 device cut off.\n"), std::string::npos)
      << stopped.outcome.err;
  EXPECT_EQ(size_of(record), 0u);
}

TEST_F(Output, OutputIntoAClosedPipeEndsTheRunAsAStopAndLeavesNothingBehind) {
  const std::string cli = std::string(QUORVEL_CLI_PATH);
  const std::string data = data_file(100000);
  // The status a shell shows for a program a closed pipe ended.
  constexpr int kClosedPipe = 128 + SIGPIPE;
  // A reader already gone: the run's first line finds the pipe closed (for
  // --device all, the line of its first device done).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{cli, "--simulate", "--trace", "read"},
        std::vector<std::string>{cli, "--simulate", "--trace", "send", data, "--repeat", "1000"},
        std::vector<std::string>{cli, "--simulate", "--devices", "3", "--rate", "1000000",
                                 "--device", "all", "send", data, "--repeat", "3"}}) {
    EXPECT_EQ(run_into_closed_pipe(args, env(), 0), kClosedPipe) << args[2] << " " << args[3];
    EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>()) << args[2] << " " << args[3];
  }
  // A reader that takes one byte and goes while the run is under way. A
  // send at 1 MB/s writes a line every 0.1 s for 100 s; the first after
  // the reader went finds the pipe closed.
  EXPECT_EQ(run_into_closed_pipe({cli, "--simulate", "--rate", "1000000", "--trace", "send", data,
                                  "--repeat", "1000"},
                                 env(), 1),
            kClosedPipe);
  EXPECT_EQ(list_dir(tmp.path()), std::vector<std::string>());
  // A read's reply held back until the reader has gone: the device is
  // stopped, so the lines of the reply and the result come after it.
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
  EXPECT_EQ(
      run_into_closed_pipe({cli, "--trace", "read"}, env(), 1, [&] { kill(sim.pid(), SIGCONT); }),
      kClosedPipe);
}

// watch with QV0001 attached from the start (left alone) and the device
// QVB plugged in while another program holds its node, so that watch keeps
// trying it.
class Retried : public Output {
 protected:
  void SetUp() override {
    ASSERT_TRUE(present.ready());
    ASSERT_TRUE(busy.ready());
    watch = std::make_unique<PtyProcess>(
        std::vector<std::string>{QUORVEL_CLI_PATH, "--trace", "watch", "write", "7", "8"}, env(),
        200, 50);
    ASSERT_TRUE(watch->started());
    // The listing at its start and its first look are behind it.
    ASSERT_TRUE(looks.wait_begun(3));
    std::string error;
    ASSERT_TRUE(sim::add_sysfs_interface(root.path(), busy.entry(1), nullptr, &error)) << error;
    // A run's trace comes only with its line: no sign shows the retry under
    // way. Watch looks once a second and retries for 5 s, so 2.5 s after
    // the plug it is retrying; a run over by then fails the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(watch->output().find("QVB"), std::string::npos) << watch->output();
  }

  // Made before the simulator, so that it outlives it (its folder stays).
  LookCounter looks{root.path()};
  SimProcess present{root.path()};
  HeldDevice busy;
  std::unique_ptr<PtyProcess> watch;
};

TEST_F(Retried, AStopWhileADeviceIsRetriedCutsItOff) {
  ASSERT_EQ(kill(watch->pid(), SIGTERM), 0);
  EXPECT_EQ(watch->wait_end(5000, true), 1) << watch->output();
  EXPECT_NE(watch->output().find("QVB Cancelled.\r\n"), std::string::npos) << watch->output();
  EXPECT_NE(watch->output().find("Stopped: 1 device cut off.\r\n"), std::string::npos)
      << watch->output();
}

TEST_F(Retried, ADeviceUnpluggedWhileRetriedSaysSoThoughOthersAreAttached) {
  const std::string entry = root.path() + "/sys/class/usbmisc/lp1";
  ASSERT_TRUE(exists(entry));
  std::filesystem::remove_all(entry);
  EXPECT_TRUE(watch->wait_for("QVB Unplugged.\r\n", kPatienceMs)) << watch->output();
  ASSERT_EQ(kill(watch->pid(), SIGTERM), 0);
  EXPECT_EQ(watch->wait_end(5000, true), 0) << watch->output();
  EXPECT_EQ(watch->output().find("USB not connected"), std::string::npos) << watch->output();
}

}  // namespace
}  // namespace qv::test
