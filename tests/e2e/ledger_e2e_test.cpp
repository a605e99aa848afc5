// The station's ledger as a new user meets it: quorvel-cli with --ledger
// against simulated devices, and history reading it back. Several devices
// and programs sharing one ledger, a ledger edited by hand, a torn last
// line, a send killed mid-way, a ledger that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qv::test {
namespace {

// Splits at newlines without an empty last entry: "a\nb\n" and "a\nb" both give {"a", "b"}, so a
// count of lines can not tell whether the last one was ended. A blank line between others stays as
// an empty string, and the "\r" of a CRLF line stays at the end of its entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// parse throws on a line that is not JSON, a blank one included, so output that mixes text with
// JSON fails the test here instead of being skipped.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : lines_of(text)) objects.push_back(nlohmann::json::parse(line));
  return objects;
}

// The expected hash comes from platform/sha256.h too, so a match shows that the right bytes were
// hashed, not that the algorithm is right.
std::string sha256_hex(const std::string& bytes) {
  os::Sha256Digest digest{};
  os::sha256(bytes.data(), bytes.size(), &digest);
  return os::to_hex(digest);
}

// GoogleTest builds a new fixture for each test, so no test sees another's devices or ledger. The
// ledger is only a path at first: tests rely on the commands to create it and check with exists()
// where none may.
class Ledger : public ::testing::Test {
 protected:
  // Runs one command to its end against the device tree under root, which is empty until a test
  // starts a simulator there. A test that needs the process while it runs starts it itself with
  // start_process or Child.
  Outcome cli(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), QUORVEL_CLI_PATH);
    env.push_back("QUORVEL_DEVICE_ROOT=" + root.path());
    return run_process(args, env);
  }
  Outcome history(std::vector<std::string> args = {}) {
    // The option and its file go in front of the word history, and what the caller passes lands
    // after it. cli then puts the program's path before them all.
    args.insert(args.begin(), {"--ledger", ledger, "history"});
    return cli(args);
  }
  std::string file(const std::string& name) const { return scratch.path() + "/" + name; }

  TempDir root;
  TempDir scratch;
  // Built from scratch, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  std::string ledger = scratch.path() + "/station.jsonl";
};

TEST_F(Ledger, ThreeDevicesOneLedgerEveryActionPairedVerifiedAndChained) {
  SimProcess sim(root.path(), {"--devices", "3"});
  ASSERT_TRUE(sim.ready());
  std::string block(70000, '\0');
  // The i / 77 term shifts the pattern as it goes on. With i * 31 alone the bytes would repeat
  // every 256, and a block sent or hashed from a wrong offset could pass for the right one.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 77);
  write_file(file("data.bin"), block);

  // "Zoë" holds a letter outside ASCII, so the JSON and CSV checks below also show that UTF-8
  // comes through the ledger unchanged.
  const std::vector<std::string> station = {"--ledger", ledger,       "--station",
                                            "line 4",   "--operator", "Zoë"};
  auto with = [&station](std::vector<std::string> args) {
    args.insert(args.begin(), station.begin(), station.end());
    return args;
  };
  // The order of the three commands matters: the write sets 1 30 5 on every device, and the read
  // after it has to find those values.
  Outcome w = cli(with({"--device", "all", "write", "1", "30", "5"}));
  ASSERT_EQ(w.exit_code, 0) << w.err;
  Outcome r = cli(with({"--device", "all", "--json", "read"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The environment names the ledger as well as the option.
  Outcome s = cli({"--device", "all", "send", file("data.bin"), "--repeat", "2"},
                  {"QUORVEL_LEDGER=" + ledger});
  ASSERT_EQ(s.exit_code, 0) << s.err;

  // --json results carry the time, the device's own serial and its port.
  for (const nlohmann::json& line : json_lines(r.out)) {
    EXPECT_TRUE(line.at("time").is_string()) << line;
    EXPECT_EQ(line.at("usb_serial"), line.at("serial")) << line;
    EXPECT_TRUE(line.at("port").is_string()) << line;
  }

  Outcome h = history({"--json"});
  ASSERT_EQ(h.exit_code, 0) << h.err;
  const std::vector<nlohmann::json> actions = json_lines(h.out);
  // Three commands on three devices make nine actions. History joins the start and end record of
  // each, so the file itself holds 18 lines, as checked further down.
  ASSERT_EQ(actions.size(), 9u) << h.out;
  std::vector<std::string> ports;
  for (const nlohmann::json& a : actions) {
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(a.at("result"), "ok");
    EXPECT_TRUE(a.at("device").get<std::string>().rfind("QV000", 0) == 0);
    EXPECT_EQ(a.at("usb_serial"), a.at("device"));
    if (a.at("action") == "write") {
      EXPECT_EQ(a.at("station"), "line 4");
      EXPECT_EQ(a.at("operator"), "Zoë");
      EXPECT_EQ(a.at("requested"), (nlohmann::json{{"hours", 1}, {"minutes", 30}, {"seconds", 5}}));
      EXPECT_EQ(a.at("read_back"), a.at("requested"));
      EXPECT_EQ(a.at("verified"), true);
      // Only writes add their port, one for each device, so the list has three entries. Adding
      // those of reads and sends would repeat each port and fail the check below.
      ports.push_back(a.at("port"));
    } else if (a.at("action") == "read") {
      EXPECT_EQ(a.at("values"), (nlohmann::json{{"hours", 1}, {"minutes", 30}, {"seconds", 5}}));
    } else {
      EXPECT_EQ(a.at("action"), "send");
      EXPECT_EQ(a.at("size"), block.size());
      EXPECT_EQ(a.at("sha256"), sha256_hex(block));
      // repeat is what was asked for and sent is what was done; they agree here because no send
      // was cut short. size and sha256 describe the file once, not the two copies sent.
      EXPECT_EQ(a.at("repeat"), 2);
      EXPECT_EQ(a.at("sent"), 2);
    }
  }
  // std::unique only drops equal neighbours, so the ports are sorted first. It returns end()
  // exactly when no two were the same.
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end()) << "each device its own port";

  // One device's actions, and none before a time to come.
  Outcome one = history({"--device", "QV0002"});
  EXPECT_EQ(lines_of(one.out).size(), 3u) << one.out;
  EXPECT_EQ(history({"--since", "2999-01-01"}).out, "");
  EXPECT_EQ(lines_of(history({"--since", "2000-01-01T00:00"}).out).size(), 9u);
  Outcome csv = history({"--csv"});
  const std::vector<std::string> rows = lines_of(csv.out);
  // One header row and the nine actions.
  ASSERT_EQ(rows.size(), 10u) << csv.out;
  EXPECT_EQ(rows[0].rfind("time,end_time,station,operator,", 0), 0u) << rows[0];
  EXPECT_NE(rows[1].find(",line 4,Zoë,"), std::string::npos) << rows[1];

  Outcome v = history({"--verify"});
  EXPECT_EQ(v.exit_code, 0) << v.err;
  const std::vector<std::string> records = lines_of(read_file(ledger));
  // lines_of drops the newline, so the hash expected below covers the last record's text without
  // its line end.
  ASSERT_EQ(records.size(), 18u);
  EXPECT_EQ(v.out,
            "18 records, the chain holds; last record's hash " + sha256_hex(records.back()) + "\n");
}

// The hash is worked out only where a line shows it, so --json must still
// name it without a ledger, on one device and on several at once.
TEST_F(Ledger, WithoutALedgerJsonStillNamesTheHashOfTheBytesSent) {
  SimProcess sim(root.path(), {"--devices", "2"});
  ASSERT_TRUE(sim.ready());
  std::string block(5000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 13);
  write_file(file("data.bin"), block);
  // One run on a single device and one on both at once with a repeat. In either case the hash is
  // that of the file's bytes once: repeating the send does not change it.
  const std::vector<std::vector<std::string>> commands = {
      {"--json", "--device", "QV0001", "send", file("data.bin")},
      {"--json", "--device", "all", "send", file("data.bin"), "--repeat", "2"}};
  for (const std::vector<std::string>& command : commands) {
    Outcome s = cli(command);
    ASSERT_EQ(s.exit_code, 0) << s.err;
    const std::vector<nlohmann::json> lines = json_lines(s.out);
    // Without this, a command that printed nothing would pass, as the loop below would have
    // nothing to check.
    ASSERT_FALSE(lines.empty());
    for (const nlohmann::json& line : lines)
      EXPECT_EQ(line.at("sha256"), sha256_hex(block)) << line;
  }
  EXPECT_FALSE(exists(ledger));
}

// Each of the four programs in a round reads a device of its own, so the ledger is the one thing
// they compete for. Two appends that read the same last line would both carry its hash as prev,
// and --verify would report the second.
TEST_F(Ledger, TwoProgramsAppendingAtOnceKeepEveryRecordWholeAndTheChainIntact) {
  SimProcess sim(root.path(), {"--devices", "4"});
  ASSERT_TRUE(sim.ready());
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> pids;
    for (int n = 1; n <= 4; ++n) {
      // start_process returns while the program runs, so all four overlap. Waiting inside this
      // loop would run them one after the other and test nothing.
      pids.push_back(start_process(
          {QUORVEL_CLI_PATH, "--ledger", ledger, "--device", "QV000" + std::to_string(n), "read"},
          {"QUORVEL_DEVICE_ROOT=" + root.path()}));
    }
    for (const int pid : pids) EXPECT_EQ(wait_process(pid), 0);
  }
  Outcome v = history({"--verify"});
  EXPECT_EQ(v.exit_code, 0) << v.err << v.out;
  // 5 rounds of 4 programs with a start and an end record each make 40 records. rfind with
  // position 0 tests only the beginning of the text, as the last record's hash follows.
  EXPECT_EQ(v.out.rfind(std::to_string(kRounds * 4 * 2) + " records, the chain holds", 0), 0u)
      << v.out;
  for (const std::string& line : lines_of(read_file(ledger))) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

TEST_F(Ledger, AnEditedDeletedOrGarbledLineIsNamed) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  // Three reads leave six lines, start and end in turn: indexes 0, 2 and 4 are starts, 1, 3 and 5
  // are ends. The cases below rely on this order.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cli({"--ledger", ledger, "read"}).exit_code, 0);
  const std::vector<std::string> original = lines_of(read_file(ledger));
  ASSERT_EQ(original.size(), 6u);
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string problem;
  };
  std::vector<std::string> edited = original;
  const std::size_t at = edited[3].find("\"hours\":0");
  ASSERT_NE(at, std::string::npos);
  edited[3].replace(at, 9, "\"hours\":9");
  std::vector<std::string> deleted = original;
  deleted.erase(deleted.begin() + 2);
  std::vector<std::string> swapped = original;
  std::swap(swapped[2], swapped[4]);
  std::vector<std::string> garbled = original;
  garbled[1] = "not a record";
  const Case cases[] = {
      {"a value changed", edited, "line 5: its prev does not match the line before it"},
      {"a record deleted", deleted, "line 3: its prev does not match the line before it"},
      {"records reordered", swapped, "line 3: its prev does not match the line before it"},
      {"a line that is no record", garbled, "line 2 does not parse as a record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ledger, join(c.lines));
    Outcome v = history({"--verify"});
    EXPECT_EQ(v.exit_code, 1);
    // The whole of stderr is compared, so only the first problem may be named, even where a case
    // breaks several links, as the swap does.
    EXPECT_EQ(v.err, "quorvel-cli: " + ledger + ": " + c.problem + "\n");
  }
}

TEST_F(Ledger, ATornLastLineIsReportedAsTornAndTheNextRecordStartsALineOfItsOwn) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(cli({"--ledger", ledger, "read"}).exit_code, 0);
  const std::string whole = read_file(ledger);
  // Cut off inside a key and without a newline, so it neither parses nor ends its line.
  const std::string torn = R"({"time":"2026-12-18T14:03:07.512Z","event":"start","act)";
  write_file(ledger, whole + torn);  // the power went in mid-append

  Outcome v = history({"--verify"});
  // A torn last line is no broken chain: the exit code stays 0, and the line is mentioned but not
  // counted, which leaves 2 records in 3 lines.
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_NE(v.out.find("line 3 is torn"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("2 records, the chain holds"), std::string::npos) << v.out;

  ASSERT_EQ(cli({"--ledger", ledger, "write", "0", "1"}).exit_code, 0);
  const std::string after = read_file(ledger);
  // The next append may only add: first the newline that the torn line lacks, then its own
  // records. Cutting the torn text away would fail here.
  ASSERT_EQ(after.rfind(whole + torn + "\n", 0), 0u) << "what was there changed";
  const std::vector<std::string> lines = lines_of(after);
  // Two lines of the read, the torn one, and two of the write. lines[3] is thus the write's start
  // record, the first one chained to the torn line.
  ASSERT_EQ(lines.size(), 5u);
  // The chain runs over the torn line: it can be neither dropped nor changed.
  EXPECT_EQ(nlohmann::json::parse(lines[3]).at("prev"), sha256_hex(torn));
  v = history({"--verify"});
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_NE(v.out.find("line 3 is torn"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("4 records, the chain holds"), std::string::npos) << v.out;
  // The read and the write; the torn start does not show up as an action without a result.
  EXPECT_EQ(lines_of(history().out).size(), 2u);
}

TEST_F(Ledger, ASendKilledMidWayShowsNoResultRecorded) {
  // At 200000 bytes a second, 100 sends of 100000 bytes take about 50 s, so the kill falls well
  // inside the run.
  SimProcess sim(root.path(), {"--rate", "200000"});
  ASSERT_TRUE(sim.ready());
  write_file(file("data.bin"), std::string(100000, 'x'));
  {
    Child send({QUORVEL_CLI_PATH, "--ledger", ledger, "send", file("data.bin"), "--repeat", "100"},
               {"QUORVEL_DEVICE_ROOT=" + root.path()});
    ASSERT_TRUE(send.started());
    // Killing before the start record is in the file would leave nothing for history to show.
    ASSERT_TRUE(eventually([&] {
      return read_file(ledger).find("\"start\"") != std::string::npos;
    })) << "no start record";
    ASSERT_EQ(kill(send.pid(), SIGKILL), 0);
    // SIGKILL can not be caught, so the program has no chance to add an end record. The status is
    // given as a shell would, 128 + 9 = 137.
    EXPECT_EQ(send.finish().exit_code, 128 + SIGKILL);
  }
  Outcome h = history();
  EXPECT_EQ(h.exit_code, 0) << h.err;
  EXPECT_NE(h.out.find("  send  "), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("no result recorded"), std::string::npos) << h.out;
  EXPECT_EQ(json_lines(history({"--json"}).out).at(0).at("result"), "no result recorded");
  EXPECT_EQ(history({"--verify"}).exit_code, 0);
}

TEST_F(Ledger, AWriteTheDeviceDoesNotReadBackFailsNamingBothValues) {
  // The reply is fixed: the device reads 1 30 5 whatever is written to it, so a write of 1 30 0
  // differs in its seconds alone.
  SimProcess sim(root.path(), {"--reply", "00011E05"});
  ASSERT_TRUE(sim.ready());
  Outcome w = cli({"--ledger", ledger, "write", "1", "30", "0"});
  EXPECT_EQ(w.exit_code, 1);
  EXPECT_EQ(w.err, "QV0001 wrote 1 30 0 but the device reads 1 30 5.\n");
  Outcome j = cli({"--json", "write", "1", "30"});
  EXPECT_EQ(j.exit_code, 1);
  const nlohmann::json line = json_lines(j.out).at(0);
  EXPECT_EQ(line.at("verified"), false);
  EXPECT_EQ(line.at("read_back"), (nlohmann::json{{"hours", 1}, {"minutes", 30}, {"seconds", 5}}));
  // The same device and the same values now succeed, as nothing is read back to compare.
  EXPECT_EQ(cli({"--no-verify", "write", "1", "30"}).exit_code, 0);

  // Only the first of the three writes named the ledger, so it holds two lines and index 1 is that
  // write's end record.
  const nlohmann::json end = nlohmann::json::parse(lines_of(read_file(ledger)).at(1));
  EXPECT_EQ(end.at("verified"), false);
  EXPECT_EQ(end.at("ok"), false);
  EXPECT_EQ(end.at("cause"), "wrote 1 30 0 but the device reads 1 30 5.");
}

TEST_F(Ledger, ALedgerThatCannotBeOpenedStopsTheCommandBeforeTheDevice) {
  const std::string record = file("got.bin");
  SimProcess sim(root.path(), {"--record", record});
  ASSERT_TRUE(sim.ready());
  const std::string missing = scratch.path() + "/no/such/folder/l.jsonl";
  // Two ways to fail: a file in a folder that does not exist, and a path that is itself a folder.
  for (const std::string& bad : {missing, scratch.path()}) {
    SCOPED_TRACE(bad);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read"}, {"--device", "all", "write", "1", "2"}}) {
      std::vector<std::string> args = {"--ledger", bad};
      args.insert(args.end(), command.begin(), command.end());
      Outcome o = cli(args);
      EXPECT_EQ(o.exit_code, 3);
      // The comparison stops at the bracket, so the system's own reason after it may differ.
      EXPECT_EQ(o.err.rfind("quorvel-cli: the ledger " + bad + " can not be opened (", 0), 0u)
          << o.err;
    }
  }
  // The simulator puts the bytes it receives into this file, so neither the reads nor the writes
  // to all devices got as far as sending.
  EXPECT_EQ(read_file(record), "") << "the device was touched";
  // A ledger that is named but does not exist gives 3, as any that can not be opened; naming none
  // at all is a usage error and gives 2.
  Outcome h = history();  // none there yet
  EXPECT_EQ(h.exit_code, 3);
  EXPECT_EQ(cli({"history"}).exit_code, 2) << "history without a ledger";
}

TEST_F(Ledger, AnEndRecordThatCannotBeWrittenIsSaidOnTheDevicesLine) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  // A first read gives the records' lengths on this device.
  ASSERT_EQ(cli({"--ledger", file("measure.jsonl"), "read"}).exit_code, 0);
  const std::vector<std::string> sample = lines_of(read_file(file("measure.jsonl")));
  ASSERT_EQ(sample.size(), 2u);
  // The file may grow by the start record and a little, not by the end: the
  // system then refuses the write (the shell ignores SIGXFSZ for it).
  const std::size_t limit = 4 * 1024;
  // Space for the start record, its newline and 40 bytes more. The check below makes sure that the
  // end record with its newline is over 80 bytes, so it can not fit into those 40.
  const std::size_t room = sample[0].size() + 1 + 40;
  ASSERT_LT(room + 40, sample[1].size() + 1 + sample[0].size() + 1);
  // Fills the ledger to exactly room bytes below the limit; the closing newline counts as one of
  // them, hence the - 1.
  write_file(ledger, std::string(limit - room - 1, 'p') + "\n");
  // bash counts ulimit -f in units of 1024 bytes, so 4 matches limit above. An ignored signal
  // stays ignored across exec, so quorvel-cli gets an error from its write instead of being ended.
  // The second "bash" is only $0; the command starts after it.
  Outcome o = run_process({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$@\"", "bash",
                           QUORVEL_CLI_PATH, "--ledger", ledger, "--device", "all", "read"},
                          {"QUORVEL_DEVICE_ROOT=" + root.path()});
  // The device was read and its values are still shown, but a result that could not be recorded
  // makes the run fail.
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(
      o.out.rfind("QV0001 0 0 0, not recorded: the ledger " + ledger + " can not be written (", 0),
      0u)
      << o.out;
}

// No device is opened before its start record is on the disk: not by the
// presence test that finds the device a record names, nor by --device all's
// runs. A shim holds the ledger's flushes for a moment and logs every open
// of a device node: an open that went ahead of its record comes first.
TEST_F(Ledger, NoDeviceIsOpenedBeforeItsStartRecordIsOnTheDisk) {
  SimProcess sim(root.path(), {"--devices", "4"});
  ASSERT_TRUE(sim.ready());
  const std::string data = file("block.bin");
  write_file(data, std::string(1000, 'q'));
  const std::vector<std::vector<std::string>> commands = {
      {"read"},       {"write", "1", "2", "3"},       {"--json", "read"},
      {"send", data}, {"--device", "QV0003", "read"}, {"--device", "all", "read"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string named;
    for (const std::string& word : command) named += word + " ";
    SCOPED_TRACE(named);
    const std::string events = file("events.log");
    // The ending matters: the shim holds and logs only flushes of files named ".held". The
    // fixture's station.jsonl would leave no "flushed" at all.
    const std::string held = file("station.held");
    // Emptied for each command, since the shim appends and the checks look at the first and last
    // line. The ledger itself keeps growing from one command to the next.
    write_file(events, "");
    std::vector<std::string> args = {"--ledger", held};
    args.insert(args.end(), command.begin(), command.end());
    // The log takes only opens under root's dev folder, so libraries and the ledger stay out of
    // it. The ASAN option lets a build with AddressSanitizer start although the shim is loaded
    // ahead of its runtime.
    const Outcome o =
        cli(args, {"LD_PRELOAD=" QUORVEL_FILE_SHIM, "QUORVEL_EVENTS_LOG=" + events,
                   "QUORVEL_LOGGED_OPENS_UNDER=" + root.path() + "/dev/",
                   "QUORVEL_HOLD_FLUSH_MS=200", "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::vector<std::string> log = lines_of(read_file(events));
    ASSERT_FALSE(log.empty());
    // The shim writes "flushed" after the 200 ms hold and the real flush, but "open" before the
    // system opens the file. A device opened during the hold therefore stands first in the log.
    EXPECT_EQ(log.front(), "flushed") << "a device was opened before its start record was kept:\n"
                                      << read_file(events);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) { return line.rfind("open ", 0) == 0; }),
              log.end())
        << "no open logged: the check saw nothing";
    EXPECT_EQ(log.back(), "flushed") << "the end record is kept last";
  }
}

TEST_F(Ledger, CsvQuotesWhatWouldSplitAFieldAndJsonKeepsItWhole) {
  SimProcess sim(root.path());
  ASSERT_TRUE(sim.ready());
  const std::string name = file("lot 7, \"rev B\".bin");
  write_file(name, "firmware");
  ASSERT_EQ(cli({"--ledger", ledger, "send", name}).exit_code, 0);
  const Outcome csv = history({"--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // RFC 4180: CRLF line ends, the field quoted, its quotes doubled.
  EXPECT_NE(csv.out.find("\r\n"), std::string::npos);
  std::string quoted = "\"" + name + "\"";
  // Starts after the opening quote and stops at the closing one. Each step of 2 passes the quote
  // just doubled, which would otherwise be found again without end: "x"y" becomes "x""y", then the
  // search meets the last quote and stops.
  for (std::size_t at = 1; (at = quoted.find('"', at)) < quoted.size() - 1; at += 2) {
    quoted.insert(at, "\"");
  }
  // The 8 is the size of "firmware", in the field after the name. The commas on both sides show
  // that the quoted name stayed one field.
  EXPECT_NE(csv.out.find("," + quoted + ",8,"), std::string::npos) << csv.out;
  const Outcome json = history({"--json"});
  EXPECT_EQ(json_lines(json.out).at(0).at("file"), name);
}

TEST_F(Ledger, HistorysOptionsAreCheckedLikeEveryOther) {
  struct Case {
    std::vector<std::string> args;
    const char* first_words;
  };
  // Each text is only the beginning of the message. 2026-12-18T14 is refused for lacking minutes,
  // while the first test's 2000-01-01T00:00 is taken. "--station=" gives a name that is empty,
  // "--ledger" none at all.
  const Case cases[] = {
      {{"--ledger", ledger, "history", "--since", "yesterday"}, "--since takes a UTC time"},
      {{"--ledger", ledger, "history", "--since", "2026-12-18T14"}, "--since takes a UTC time"},
      {{"--ledger", ledger, "history", "--json", "--csv"}, "--json and --csv: choose one"},
      {{"--ledger", ledger, "history", "--verify", "--device", "QV0001"},
       "--verify checks the whole ledger"},
      {{"--ledger", ledger, "history", "now"}, "history takes no arguments"},
      {{"--ledger", ledger, "watch", "history"}, "watch runs read, write or send"},
      {{"--csv", "read"}, "--csv goes with history"},
      {{"--no-verify", "read"}, "--no-verify goes with write"},
      {{"--ledger"}, "--ledger needs a file"},
      {{"--station=", "read"}, "--station needs a name"},
  };
  // No simulator runs here, so exit code 2 also shows that the options are judged before a missing
  // device could be reported.
  for (const Case& c : cases) {
    const Outcome o = cli(c.args);
    EXPECT_EQ(o.exit_code, 2) << c.first_words;
    EXPECT_EQ(o.err.rfind(std::string("quorvel-cli: ") + c.first_words, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(exists(ledger)) << "a usage error created the ledger";
}

}  // namespace
}  // namespace qv::test
