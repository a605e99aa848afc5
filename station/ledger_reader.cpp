#include "station/ledger_reader.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "platform/file_reading.h"

namespace qv::station {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kReadPiece = 256 * 1024;

bool is_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Walks a line as JSON without building it, keeping only the top-level
// "prev": the chain's check reads a million records in about the time the
// hash takes.
class PrevFinder : public nlohmann::json_sax<Json> {
 public:
  std::string prev;
  bool has_prev = false;
  bool top_is_object = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 1 && key_is_prev_) {
      prev = text;
      has_prev = true;
    }
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    ++depth_;
    key_is_prev_ = false;
    return true;
  }
  bool key(string_t& name) override {
    key_is_prev_ = depth_ == 1 && name == "prev";
    if (key_is_prev_ && has_prev) duplicate_ = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    key_is_prev_ = false;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    key_is_prev_ = false;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  bool duplicate() const { return duplicate_; }

 private:
  bool value() {
    key_is_prev_ = false;
    return true;
  }
  int depth_ = 0;
  bool key_is_prev_ = false;
  bool duplicate_ = false;
};

// The line's "prev" when it is a JSON object with one; none otherwise.
std::optional<std::string> prev_of(const std::string& text) {
  PrevFinder finder;
  if (!Json::sax_parse(text, &finder, nlohmann::detail::input_format_t::json, true, false) ||
      !finder.top_is_object || !finder.has_prev || finder.duplicate() ||
      !is_hex_digest(finder.prev)) {
    return std::nullopt;
  }
  return finder.prev;
}

std::string text_field(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Interval> interval_of(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto h = object.find("hours");
  const auto m = object.find("minutes");
  const auto s = object.find("seconds");
  if (h == object.end() || m == object.end() || s == object.end() || !h->is_number_integer() ||
      !m->is_number_integer() || !s->is_number_integer()) {
    return std::nullopt;
  }
  return Interval{h->get<long>(), m->get<long>(), s->get<long>()};
}

template <typename T>
std::optional<T> number_field(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<T>();
}

std::optional<bool> bool_field(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

LedgerLines::LedgerLines(std::FILE* file) : file_(file), buffer_(kReadPiece) {}

bool LedgerLines::fill() {
  if (eof_) return false;
  at_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ == 0) {
    eof_ = true;
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool LedgerLines::next(LedgerLine* line) {
  line->text.clear();
  line->too_long = false;
  line->ended = false;
  bool any = false;
  for (;;) {
    if (at_ == end_ && !fill()) break;
    any = true;
    const char* start = buffer_.data() + at_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
    const std::size_t length =
        newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - at_;
    hash_.update(start, length);
    const std::size_t room = kMaxRecordLine - line->text.size();
    if (length > room) line->too_long = true;
    line->text.append(start, std::min(length, room));
    at_ += length;
    if (newline != nullptr) {
      ++at_;
      line->ended = true;
      break;
    }
  }
  if (!any) return false;
  line->number = ++number_;
  line->hash = hash_.finish();
  return true;
}

std::FILE* open_ledger_for_reading(const std::string& path, std::string* error) {
  return os::open_file_for_reading(path, error);
}

namespace {

// Lines read, then parsed on several threads at once, then checked in their
// order: the parse is most of the cost and each line's is its own.
constexpr std::size_t kBatchBytes = 1 << 20;

struct BatchLine {
  LedgerLine line;
  std::optional<std::string> prev;  // none: not a record
};

void find_prevs(std::vector<BatchLine>& batch, std::size_t count) {
  const unsigned cores = std::thread::hardware_concurrency();
  const std::size_t workers = std::min<std::size_t>(cores == 0 ? 1 : cores, 4);
  const auto work = [&batch](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      BatchLine& b = batch[i];
      b.prev = b.line.too_long ? std::nullopt : prev_of(b.line.text);
    }
  };
  const std::size_t share = (count + workers - 1) / workers;
  std::vector<std::thread> threads;
  for (std::size_t from = share; from < count; from += share) {
    try {
      threads.emplace_back(work, from, std::min(count, from + share));
    } catch (const std::system_error&) {
      work(from, std::min(count, from + share));  // no thread to be had: here
    }
  }
  work(0, std::min(count, share));
  for (std::thread& t : threads) t.join();
}

}  // namespace

ChainCheck verify_chain(LedgerLines& lines) {
  ChainCheck check;
  std::string prev_hash(64, '0');
  // A line that does not parse, held until the next one says whether the
  // chain runs over it (a torn line) or not.
  std::optional<std::uint64_t> unparsed;
  std::uint64_t last_number = 0;
  std::vector<BatchLine> batch;
  for (bool more = true; more;) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (bytes < kBatchBytes) {
      if (count == batch.size()) batch.emplace_back();
      if (!lines.next(&batch[count].line)) {
        more = false;
        break;
      }
      bytes += batch[count].line.text.size() + 1;
      ++count;
    }
    find_prevs(batch, count);
    for (std::size_t i = 0; i < count; ++i) {
      const LedgerLine& line = batch[i].line;
      const std::optional<std::string>& prev = batch[i].prev;
      last_number = line.number;
      if (!prev) {
        if (unparsed) {
          check.ok = false;
          check.problem = "line " + std::to_string(*unparsed) + " does not parse as a record";
          return check;
        }
        unparsed = line.number;
        if (!line.ended) {
          check.torn.push_back(line.number);
          unparsed.reset();
        }
        prev_hash = os::to_hex(line.hash);
        continue;
      }
      if (*prev != prev_hash) {
        check.ok = false;
        check.problem = unparsed
                            ? "line " + std::to_string(*unparsed) + " does not parse as a record"
                            : "line " + std::to_string(line.number) +
                                  ": its prev does not match the line before it";
        return check;
      }
      if (unparsed) {
        check.torn.push_back(*unparsed);
        unparsed.reset();
      }
      ++check.records;
      prev_hash = os::to_hex(line.hash);
      check.last_hash = prev_hash;
    }
  }
  if (lines.failed()) {
    check.ok = false;
    check.problem = "reading it failed after line " + std::to_string(last_number);
    return check;
  }
  if (unparsed) {
    // The last line, ended but not a record, and nothing chained to it.
    check.ok = false;
    check.problem = "line " + std::to_string(*unparsed) + " does not parse as a record";
  }
  if (check.last_hash.empty()) check.last_hash = std::string(64, '0');
  return check;
}

std::optional<Record> parse_record(const std::string& text) {
  const Json object = Json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  Record r;
  r.event = text_field(object, "event");
  r.action = text_field(object, "action");
  if ((r.event != "start" && r.event != "end") || r.action.empty()) return std::nullopt;
  r.time = text_field(object, "time");
  r.station = text_field(object, "station");
  r.operator_name = text_field(object, "operator");
  r.version = text_field(object, "version");
  r.device = text_field(object, "device");
  r.usb_serial = text_field(object, "usb_serial");
  r.port = text_field(object, "port");
  r.node = text_field(object, "node");
  if (const auto it = object.find("requested"); it != object.end()) r.requested = interval_of(*it);
  if (r.event == "end" && r.action == "read") r.values = interval_of(object);
  if (const auto it = object.find("read_back"); it != object.end()) r.read_back = interval_of(*it);
  r.verified = bool_field(object, "verified");
  r.file = text_field(object, "file");
  r.size = number_field<std::uint64_t>(object, "size");
  r.sha256 = text_field(object, "sha256");
  r.repeat = number_field<long>(object, "repeat");
  r.sent = number_field<long>(object, "sent");
  r.ok = bool_field(object, "ok");
  r.cause = text_field(object, "cause");
  r.elapsed = number_field<double>(object, "elapsed");
  r.start = text_field(object, "start");
  return r;
}

}  // namespace qv::station
