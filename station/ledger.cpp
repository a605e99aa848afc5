#include "station/ledger.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/identity.h"
#include "platform/sha256.h"
#include "quorvel_version.h"

namespace qv::station {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json interval_object(const Interval& interval) {
  Json object = Json::object();
  object["hours"] = interval.hours;
  object["minutes"] = interval.minutes;
  object["seconds"] = interval.seconds;
  return object;
}

// The fields every record starts with, in their fixed order.
Json record_head(const LedgerIdentity& who, const char* event, const ActionStart& start) {
  Json record = Json::object();
  record["time"] = utc_time_text(std::chrono::system_clock::now());
  record["event"] = event;
  record["action"] = start.action;
  record["station"] = who.station;
  record["operator"] = who.operator_name;
  record["version"] = who.version;
  const std::optional<usb::ListedDevice>& d = start.device;
  record["device"] = d ? text_or_null(d->id) : Json(nullptr);
  record["usb_serial"] = d ? text_or_null(d->usb_serial) : Json(nullptr);
  record["port"] = d ? text_or_null(d->port) : Json(nullptr);
  record["node"] = d ? text_or_null(d->node) : Json(nullptr);
  return record;
}

// The record without its closing brace, so the chain's "prev", known only
// under the file's lock, goes last. Names and causes come from the system
// and may hold any bytes: what is not UTF-8 becomes U+FFFD.
std::string open_body(const Json& record) {
  std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.pop_back();
  return text;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian), so the time
// needs no C library call that is not safe on several threads.
void civil_from_days(long long days, long long* year, unsigned* month, unsigned* day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<long long>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

bool operator==(const Interval& a, const Interval& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds;
}

std::string utc_time_text(std::chrono::system_clock::time_point when) {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  long long days = ms / 86400000;
  long long in_day = ms % 86400000;
  if (in_day < 0) {
    in_day += 86400000;
    --days;
  }
  long long year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, &year, &month, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, month,
                day, in_day / 3600000, in_day / 60000 % 60, in_day / 1000 % 60, in_day % 1000);
  return text;
}

LedgerIdentity default_identity(const std::optional<std::string>& station,
                                const std::optional<std::string>& operator_name) {
  LedgerIdentity who;
  who.station = station ? *station : os::host_name();
  who.operator_name = operator_name ? *operator_name : os::login_name();
  who.version = QUORVEL_VERSION;
  return who;
}

std::unique_ptr<Ledger> Ledger::open_file(const std::string& path, std::string* error) {
  std::string reason;
  std::unique_ptr<os::AppendOnlyFile> file = os::AppendOnlyFile::open(path, &reason);
  if (!file) {
    if (error != nullptr) *error = "the ledger " + path + " can not be opened (" + reason + ")";
    return nullptr;
  }
  return std::unique_ptr<Ledger>(new Ledger(path, std::move(file)));
}

namespace {

// Names known already, in the form the names looked up in the background
// take.
std::shared_future<LedgerIdentity> known(LedgerIdentity who) {
  std::promise<LedgerIdentity> promise;
  promise.set_value(std::move(who));
  return promise.get_future().share();
}

}  // namespace

std::unique_ptr<Ledger> Ledger::open(const std::string& path, LedgerIdentity who,
                                     std::string* error) {
  std::unique_ptr<Ledger> ledger = open_file(path, error);
  if (!ledger) return nullptr;
  ledger->who_ = known(std::move(who));
  return ledger;
}

std::unique_ptr<Ledger> Ledger::open(const std::string& path,
                                     const std::optional<std::string>& station,
                                     const std::optional<std::string>& operator_name,
                                     std::string* error) {
  std::unique_ptr<Ledger> ledger = open_file(path, error);
  if (!ledger) return nullptr;
  // Both cost tenths of a millisecond a program's run would otherwise wait
  // for: the names (the password database), and the system's SHA-256,
  // whose first use loads libcrypto (a hash made meanwhile waits for it
  // inside sha256). Where no thread can be started, here and now.
  auto look_up = [station, operator_name] {
    os::Sha256Digest digest{};
    os::sha256("", 0, &digest);
    return default_identity(station, operator_name);
  };
  try {
    ledger->who_ = std::async(std::launch::async, look_up).share();
  } catch (const std::system_error&) {
    ledger->who_ = known(look_up());
  }
  return ledger;
}

bool Ledger::append(const std::string& body, std::string* line_hash, std::string* error) {
  std::string reason;
  os::Sha256Digest digest{};
  // The line is made under the file's lock, perhaps by another thread of
  // this program that writes its record in the same group.
  const bool ok = file_->append(
      [&body](const os::FileTail& tail) {
        const std::string prev = tail.empty ? std::string(64, '0') : os::to_hex(tail.last_line);
        return body + ",\"prev\":\"" + prev + "\"}";
      },
      &reason, &digest);
  if (!ok) {
    if (error != nullptr) *error = "the ledger " + path_ + " can not be written (" + reason + ")";
    return false;
  }
  *line_hash = os::to_hex(digest);
  return true;
}

std::optional<StartedAction> Ledger::start(const ActionStart& start, std::string* error) {
  Json record = record_head(who(), "start", start);
  if (start.requested) record["requested"] = interval_object(*start.requested);
  if (start.action == "send") {
    record["file"] = start.file;
    record["size"] = start.size;
    record["sha256"] = text_or_null(start.sha256);
    record["repeat"] = start.repeat;
  }
  StartedAction started{start, std::string(), std::chrono::steady_clock::now()};
  if (!append(open_body(record), &started.start_hash, error)) return std::nullopt;
  return started;
}

bool Ledger::end(const StartedAction& action, const ActionEnd& end, std::string* error) {
  Json record = record_head(who(), "end", action.start);
  if (end.values) {
    record["hours"] = end.values->hours;
    record["minutes"] = end.values->minutes;
    record["seconds"] = end.values->seconds;
  }
  if (action.start.action == "write") {
    record["read_back"] = end.read_back ? interval_object(*end.read_back) : Json(nullptr);
    record["verified"] = end.verified ? Json(*end.verified) : Json(nullptr);
  }
  if (action.start.action == "send") record["sent"] = end.sent;
  record["ok"] = end.ok;
  record["cause"] = end.ok ? Json(nullptr) : Json(end.cause);
  record["elapsed"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - action.started).count();
  record["start"] = action.start_hash;
  std::string hash;
  return append(open_body(record), &hash, error);
}

}  // namespace qv::station
