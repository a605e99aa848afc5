/*
 * Lists a ledger's actions as plain text, JSON or CSV, or checks its hash chain instead.
 * run_history reads line by line: a start record waits in a map under its own line's hash, and a
 * later record that names this hash takes it out, so the two form one Action. Printer filters the
 * actions by time and device and hands them to one of three formatters. A pair is printed when its
 * end is read, and starts left without an end come last. The formatters therefore have to cope
 * with either half being absent.
 */
#include "cli/history.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "station/ledger_reader.h"
#include "usb/listed_device.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;
using station::Record;

// One action: its start and, when it was written, its end.
struct Action {
  std::optional<Record> start;
  std::optional<Record> end;
  // One of the two must be set, as two empty optionals leave nothing to dereference; run_history
  // fills at least one before it prints.
  const Record& any() const { return start ? *start : *end; }
};

std::string interval_text(const station::Interval& n) {
  return std::to_string(n.hours) + " " + std::to_string(n.minutes) + " " +
         std::to_string(n.seconds);
}

std::string result_word(const Action& a) {
  if (!a.end) return "no result recorded";
  // An end that carries no ok value counts as failed; only a missing end gets the wording above.
  return a.end->ok.value_or(false) ? "ok" : "failed";
}

// The values or the hash, as people read them.
std::string what_text(const Action& a) {
  const Record& r = a.any();
  std::string what;
  if (r.action == "read") {
    if (a.end && a.end->values) what = interval_text(*a.end->values);
  } else if (r.action == "write") {
    if (a.start && a.start->requested) what = interval_text(*a.start->requested);
    // A write of 1 30 0 that read back the same gives "1 30 0, read back 1 30 0, verified"; the
    // comma before "read back" is left out when no requested values precede it.
    if (a.end && a.end->read_back) {
      what +=
          (what.empty() ? "" : ", ") + std::string("read back ") + interval_text(*a.end->read_back);
    }
    if (a.end && a.end->verified) what += *a.end->verified ? ", verified" : ", NOT verified";
  } else if (r.action == "send") {
    if (a.start) {
      what = a.start->file + " " + std::to_string(a.start->size.value_or(0)) + " bytes x " +
             std::to_string(a.start->repeat.value_or(0)) + " sha256 " +
             (a.start->sha256.empty() ? "-" : a.start->sha256);
    }
    if (a.end && a.end->sent)
      what += (what.empty() ? "" : ", ") + std::string("sent ") + std::to_string(*a.end->sent);
  }
  return what.empty() ? "-" : what;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

std::string people_line(const Action& a) {
  const Record& r = a.any();
  std::string result = result_word(a);
  // Only an end can hold a cause, so an action cut off before its end shows just the result words.
  if (a.end && !a.end->ok.value_or(false) && !a.end->cause.empty()) result += ": " + a.end->cause;
  return or_dash(r.time) + "  " + or_dash(r.station) + "  " + or_dash(r.operator_name) + "  " +
         or_dash(r.device) + "  " + or_dash(r.action) + "  " + what_text(a) + "  " + result;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json interval_json(const std::optional<station::Interval>& n) {
  if (!n) return nullptr;
  Json o = Json::object();
  o["hours"] = n->hours;
  o["minutes"] = n->minutes;
  o["seconds"] = n->seconds;
  return o;
}

Json action_json(const Action& a) {
  const Record& r = a.any();
  Json o = Json::object();
  // The two times come strictly from their own halves: an end without a start has a null time
  // here, while people_line shows the end's time for it.
  o["time"] = text_or_null(a.start ? a.start->time : std::string());
  o["end_time"] = text_or_null(a.end ? a.end->time : std::string());
  o["action"] = r.action;
  o["station"] = text_or_null(r.station);
  o["operator"] = text_or_null(r.operator_name);
  o["version"] = text_or_null(r.version);
  o["device"] = text_or_null(r.device);
  o["usb_serial"] = text_or_null(r.usb_serial);
  o["port"] = text_or_null(r.port);
  o["node"] = text_or_null(r.node);
  // The keys from here to the result depend on the action, so a read has no "sha256" key at all,
  // while a send with no start has it as null.
  if (r.action == "read") o["values"] = interval_json(a.end ? a.end->values : std::nullopt);
  if (r.action == "write") {
    o["requested"] = interval_json(a.start ? a.start->requested : std::nullopt);
    o["read_back"] = interval_json(a.end ? a.end->read_back : std::nullopt);
    o["verified"] = a.end && a.end->verified ? Json(*a.end->verified) : Json(nullptr);
  }
  if (r.action == "send") {
    o["file"] = a.start ? text_or_null(a.start->file) : Json(nullptr);
    o["size"] = a.start && a.start->size ? Json(*a.start->size) : Json(nullptr);
    o["sha256"] = a.start ? text_or_null(a.start->sha256) : Json(nullptr);
    o["repeat"] = a.start && a.start->repeat ? Json(*a.start->repeat) : Json(nullptr);
    o["sent"] = a.end && a.end->sent ? Json(*a.end->sent) : Json(nullptr);
  }
  o["result"] = result_word(a);
  // Keeps three states apart: an end with no ok value gives null here, although "result" says
  // "failed".
  o["ok"] = a.end && a.end->ok ? Json(*a.end->ok) : Json(nullptr);
  o["cause"] = a.end ? text_or_null(a.end->cause) : Json(nullptr);
  o["elapsed"] = a.end && a.end->elapsed ? Json(*a.end->elapsed) : Json(nullptr);
  return o;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // For example, say "hi" becomes "say ""hi""": one quote opens the field, each inner quote is
  // doubled, and one closes it.
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The order must match the fields vector in csv_line, 21 entries in both; nothing checks this, so
// add or move a column in both places.
const char kCsvHeader[] =
    "time,end_time,station,operator,version,device,usb_serial,port,node,action,values,"
    "read_back,verified,file,size,sha256,repeat,sent,result,cause,elapsed";

std::string csv_line(const Action& a) {
  const Record& r = a.any();
  const auto interval = [](const std::optional<station::Interval>& n) {
    return n ? interval_text(*n) : std::string();
  };
  std::string values;
  // One column serves two actions: a read's values are known at its end, a write's at its start. A
  // send leaves it empty.
  if (r.action == "read" && a.end) values = interval(a.end->values);
  if (r.action == "write" && a.start) values = interval(a.start->requested);
  char elapsed[32] = "";
  if (a.end && a.end->elapsed) std::snprintf(elapsed, sizeof elapsed, "%.3f", *a.end->elapsed);
  const std::vector<std::string> fields = {
      a.start ? a.start->time : "",
      a.end ? a.end->time : "",
      r.station,
      r.operator_name,
      r.version,
      r.device,
      r.usb_serial,
      r.port,
      r.node,
      r.action,
      values,
      a.end ? interval(a.end->read_back) : "",
      a.end && a.end->verified ? (*a.end->verified ? "true" : "false") : "",
      a.start ? a.start->file : "",
      a.start && a.start->size ? std::to_string(*a.start->size) : "",
      a.start ? a.start->sha256 : "",
      a.start && a.start->repeat ? std::to_string(*a.start->repeat) : "",
      a.end && a.end->sent ? std::to_string(*a.end->sent) : "",
      result_word(a),
      a.end ? a.end->cause : "",
      elapsed,
  };
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  return line;
}

// The ledger's time without its Z, which --since is compared with as text.
bool from_since(const Record& r, const std::optional<std::string>& since) {
  if (!since) return true;
  std::string time = r.time;
  // With the Z left on, 08:00:00Z would pass a since of 08:00:00.5, because 'Z' sorts above '.';
  // without it the shorter text sorts first and the record is left out.
  if (!time.empty() && time.back() == 'Z') time.pop_back();
  return time >= *since;
}

// Copies the record's identifying fields into a ListedDevice, so a selector is matched against
// past records by the same function that takes listed devices.
bool names(const std::optional<std::string>& selector, const Record& r) {
  if (!selector) return true;
  usb::ListedDevice d;
  d.id = r.device;
  d.usb_serial = r.usb_serial;
  d.port = r.port;
  d.node = r.node;
  return usb::names_device(*selector, d);
}

// Keeps a reference to the invocation, which must outlive it. The CSV header is written on
// construction, so a listing with no matching action still has its header.
class Printer {
 public:
  explicit Printer(const Invocation& in) : in_(in) {
    if (in_.csv) put(kCsvHeader);
  }
  void print(const Action& a) {
    // Both filters look at the start when there is one: an action that began before the since time
    // is left out even if it ended after it.
    if (!from_since(a.any(), in_.since) || !names(in_.device, a.any())) return;
    if (in_.json) {
      // Without the replace handler, a string in the record that is not valid UTF-8 would make
      // dump throw.
      put(action_json(a).dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (in_.csv) {
      put(csv_line(a));
    } else {
      put(people_line(a));
    }
  }

 private:
  void put(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputs(in_.csv ? "\r\n" : "\n", stdout);
  }
  const Invocation& in_;
};

int verify(const Invocation& in, station::LedgerLines& lines) {
  const station::ChainCheck check = station::verify_chain(lines);
  for (const std::uint64_t line : check.torn) {
    std::printf("line %" PRIu64 " is torn: a record cut off while it was written, not an edit\n",
                line);
  }
  // Torn lines are reported above whatever the verdict, and do not change the exit code by
  // themselves; only check.ok decides it.
  if (!check.ok) {
    std::fprintf(stderr, "quorvel-cli: %s: %s\n", in.ledger->c_str(), check.problem.c_str());
    return kDeviceFailed;
  }
  std::printf("%" PRIu64 " records, the chain holds; last record's hash %s\n", check.records,
              check.last_hash.c_str());
  return kOk;
}

}  // namespace

int run_history(const Invocation& in) {
  std::string error;
  std::FILE* file = station::open_ledger_for_reading(*in.ledger, &error);
  if (file == nullptr) {
    std::fprintf(stderr, "quorvel-cli: the ledger %s can not be opened (%s)\n", in.ledger->c_str(),
                 error.c_str());
    return kFileFailed;
  }
  station::LedgerLines lines(file);
  // The check reads through the same lines object, so it has to return before the pairing loop
  // below.
  if (in.verify_chain) {
    const int code = verify(in, lines);
    std::fclose(file);
    return code;
  }
  // Only the starts still waiting for their end are held: memory follows
  // the actions under way (or cut off), not the ledger's length.
  struct Open {
    // The map is ordered by hash, so the line number is kept to restore the ledger's order at the
    // end.
    std::uint64_t line;
    Record start;
  };
  std::map<std::string, Open> open;
  Printer printer(in);
  std::uint64_t not_records = 0;
  station::LedgerLine line;
  while (lines.next(&line)) {
    // An overlong line is not parsed at all; it is counted with the lines that fail to parse, and
    // the listing goes on.
    std::optional<Record> record = line.too_long ? std::nullopt : station::parse_record(line.text);
    if (!record) {
      ++not_records;
      continue;
    }
    if (record->event == "start") {
      open.emplace(os::to_hex(line.hash), Open{line.number, std::move(*record)});
      continue;
    }
    // Whatever is not a start is taken as an end. If its start is not in the map, the action is
    // printed with its end alone.
    Action action;
    const auto found = open.find(record->start);
    if (found != open.end()) {
      // The start is moved out before its entry is erased. After that, a second end naming the
      // same hash finds nothing and prints without a start.
      action.start = std::move(found->second.start);
      open.erase(found);
    }
    action.end = std::move(*record);
    printer.print(action);
  }
  // The actions that never ended, in the order they started.
  std::vector<Open*> unended;
  // These pointers into the map stay valid because nothing is added or erased from here on.
  for (auto& entry : open) unended.push_back(&entry.second);
  std::sort(unended.begin(), unended.end(),
            [](const Open* a, const Open* b) { return a->line < b->line; });
  for (Open* o : unended) {
    Action action;
    action.start = std::move(o->start);
    printer.print(action);
  }
  std::fflush(stdout);
  // Asked while the file is still open, since lines reads through it; the answer is used after the
  // close.
  const bool failed = lines.failed();
  std::fclose(file);
  if (not_records > 0) {
    std::fprintf(stderr,
                 "quorvel-cli: %" PRIu64
                 " line%s of %s %s not records (history --verify says which)\n",
                 not_records, not_records == 1 ? "" : "s", in.ledger->c_str(),
                 not_records == 1 ? "is" : "are");
  }
  // Rows printed before the read error stand, so the exit code is what tells a script that the
  // listing may be incomplete. Lines that are not records only cause the warning above.
  if (failed) {
    std::fprintf(stderr, "quorvel-cli: reading the ledger %s failed\n", in.ledger->c_str());
    return kFileFailed;
  }
  return kOk;
}

}  // namespace qv::cli
