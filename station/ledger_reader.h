// Reading a ledger back, a line at a time, so memory stays flat however
// long it grows: its lines with their hashes, the chain's check (history
// --verify) and each record's fields (history).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "station/ledger.h"

namespace qv::station {

// Longer than any record the programs write (a file name is at most a few
// KiB): a line past this is kept only as far as this, and hashed whole.
constexpr std::size_t kMaxRecordLine = 1 << 20;

struct LedgerLine {
  std::uint64_t number = 0;  // from 1
  std::string text;          // without its line end; cut at kMaxRecordLine
  bool too_long = false;
  bool ended = false;       // a line end follows it (not so for a torn last line)
  os::Sha256Digest hash{};  // of the whole line without its line end
};

class LedgerLines {
 public:
  // Reads `file` (opened for reading; the caller closes it).
  explicit LedgerLines(std::FILE* file);
  // The next line; false at the end of the file, or when a read failed
  // (failed() then says so).
  bool next(LedgerLine* line);
  bool failed() const { return failed_; }

 private:
  bool fill();
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  std::uint64_t number_ = 0;
  os::Sha256 hash_;
};

// Opens a ledger for reading (UTF-8 path; wide on Windows). Null, with the
// system's reason, when it cannot.
std::FILE* open_ledger_for_reading(const std::string& path, std::string* error);

// What --verify found.
struct ChainCheck {
  bool ok = true;
  std::uint64_t records = 0;
  std::string last_hash;  // of the last whole record; 64 zeros for none
  std::string problem;    // the first line that breaks it, when !ok
  // Lines cut off while written (a power cut): the last one, or one the
  // next record is chained to. Reported, not counted as tampering.
  std::vector<std::uint64_t> torn;
};
ChainCheck verify_chain(LedgerLines& lines);

// A record's fields; none when `text` is not a ledger record.
struct Record {
  std::string time;
  std::string event;  // "start" or "end"
  std::string action;
  std::string station;
  std::string operator_name;
  std::string version;
  std::string device;
  std::string usb_serial;
  std::string port;
  std::string node;
  std::optional<Interval> requested;
  std::optional<Interval> values;
  std::optional<Interval> read_back;
  std::optional<bool> verified;
  std::string file;
  std::optional<std::uint64_t> size;
  std::string sha256;
  std::optional<long> repeat;
  std::optional<long> sent;
  std::optional<bool> ok;
  std::string cause;
  std::optional<double> elapsed;
  std::string start;  // an end record: its start record's hash
};
std::optional<Record> parse_record(const std::string& text);

}  // namespace qv::station
