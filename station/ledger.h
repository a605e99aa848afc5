// The station's ledger: a JSON Lines file that every action on a device
// (read, write, send) enters twice, when it starts and when it ends, each
// record chained to the one before it by its SHA-256 ("prev"), so an
// edited, deleted or reordered record shows. Both programs write it, the
// command line and the dialog; docs/ledger.md gives every field.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/append_only_file.h"
#include "usb/listed_device.h"

namespace qv::station {

struct Interval {
  long hours = 0;
  long minutes = 0;
  long seconds = 0;
};
bool operator==(const Interval& a, const Interval& b);

// Who writes: --station and --operator, by default the host and login name.
struct LedgerIdentity {
  std::string station;
  std::string operator_name;
  std::string version;
};
// The host name, the login name and the programs' version, where not given.
LedgerIdentity default_identity(const std::optional<std::string>& station,
                                const std::optional<std::string>& operator_name);

// What an action's start record says.
struct ActionStart {
  std::string action;                       // "read", "write" or "send"
  std::optional<usb::ListedDevice> device;  // none: no device was found
  std::optional<Interval> requested;        // write
  // send: the file, the bytes loaded from it, their SHA-256 (empty when the
  // file could not be read) and the repetitions asked for.
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;
  int repeat = 0;
};

// What its end record adds.
struct ActionEnd {
  bool ok = false;
  std::string cause;                  // the failure's text
  std::optional<Interval> values;     // read: what it read
  std::optional<Interval> read_back;  // write, checked: what the device read back
  std::optional<bool> verified;       // write: the read back matched (none: not checked)
  int sent = 0;                       // send: repetitions the device took
};

// An action whose start record is on the disk.
struct StartedAction {
  ActionStart start;
  std::string start_hash;  // the SHA-256 of its start record, which the end names
  std::chrono::steady_clock::time_point started;
};

class Ledger {
 public:
  // Opens `path` for appending (creating it). Null, with a line naming the
  // ledger and the system's reason in *error, when it cannot.
  static std::unique_ptr<Ledger> open(const std::string& path, LedgerIdentity who,
                                      std::string* error);

  // The same, naming the station and the operator by default_identity,
  // which is looked up (the host and login names) on a thread of its own
  // while the program goes on to list its devices.
  static std::unique_ptr<Ledger> open(const std::string& path,
                                      const std::optional<std::string>& station,
                                      const std::optional<std::string>& operator_name,
                                      std::string* error);

  const std::string& path() const { return path_; }

  // Appends the start record and flushes it to the disk; none, with
  // *error, when it is not known to be there: the action must not run.
  std::optional<StartedAction> start(const ActionStart& start, std::string* error);
  // `count` actions start at once, one on each of several devices: their
  // start records go to the disk together, with one flush. With
  // `ends_together`, so do their end records, the first of them waiting at
  // most AppendGroup::kGatherLimit (100 ms) for the others.
  void expect_starts(std::size_t count, bool ends_together) {
    file_->gather(count, ends_together ? count : 0);
  }
  // Appends the end record and flushes it; false, with *error, when it is
  // not known to be on the disk.
  bool end(const StartedAction& action, const ActionEnd& end, std::string* error);

 private:
  Ledger(std::string path, std::unique_ptr<os::AppendOnlyFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}
  static std::unique_ptr<Ledger> open_file(const std::string& path, std::string* error);
  const LedgerIdentity& who() const { return who_.get(); }
  bool append(const std::string& body, std::string* line_hash, std::string* error);

  std::string path_;
  std::unique_ptr<os::AppendOnlyFile> file_;
  // Ready by the first record; each thread only reads it.
  std::shared_future<LedgerIdentity> who_;
};

// Now, in UTC, as the ledger's "time" writes it: 2026-12-18T14:03:07.512Z.
std::string utc_time_text(std::chrono::system_clock::time_point when);

}  // namespace qv::station
