// The simulated device's protocol logic, free of any operating-system call so
// every transport (a pseudo-terminal on Linux, a named pipe on Windows) shares
// it. The device reads its own byte stream: it knows nothing of the system's
// codec and must not, or a fault in one would hide the same fault in the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

// The interval the device keeps, one byte per field as the device holds it.
struct Interval {
  std::uint8_t hours = 0;
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
};

inline bool operator==(const Interval& a, const Interval& b) {
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds;
}
inline bool operator!=(const Interval& a, const Interval& b) { return !(a == b); }

// The reply to a read request: "00HHMMSS", upper-case hexadecimal.
std::string format_interval_reply(const Interval& interval);

// The interval carried by the text of a write request. Hexadecimal digits are
// taken from the start up to the first other character (at most `size`); bits
// 16-23 are the hours, 8-15 the minutes, 0-7 the seconds. Text that starts
// with no digit gives 0:0:0: the device stores what it could read, as a
// simple firmware would, rather than refusing.
Interval parse_interval_text(const char* text, std::size_t size);

class DeviceModel {
 public:
  struct Settings {
    Interval interval;
    // Sent instead of the stored interval in answer to every read request,
    // byte for byte whatever its length (empty sends nothing), so tests can
    // hand the system short, long or malformed replies.
    std::optional<std::string> fixed_reply;
    // Takes every request but never answers.
    bool silent = false;
  };

  // Frame bytes: ESC 'D' 'P' then 'R' (read) or 'W' + 8 characters (write).
  static constexpr std::uint8_t kEscape = 0x1B;
  static constexpr std::size_t kWriteTextSize = 8;

  DeviceModel();
  explicit DeviceModel(Settings settings);
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  // Takes the next bytes the device received, cut anywhere (a frame may span
  // any number of calls), and appends one entry to `replies` per reply the
  // device sends because of them. Returns how many it appended. Only one
  // thread may feed; the observers below may be read from any thread.
  std::size_t feed(const std::uint8_t* data, std::size_t size, std::vector<std::string>& replies);
  std::vector<std::string> feed(std::string_view bytes);

  Interval interval() const;
  void set_interval(const Interval& interval);

  std::uint64_t bytes_received() const { return bytes_received_.load(); }
  // Bytes that turned out to belong to no frame. Bytes that may still start a
  // frame (a trailing ESC, ESC 'D', ...) are counted once the next bytes
  // decide.
  std::uint64_t data_bytes() const { return data_bytes_.load(); }
  std::uint64_t read_requests() const { return read_requests_.load(); }
  std::uint64_t write_requests() const { return write_requests_.load(); }

 private:
  enum class State : std::uint8_t { kData, kEscape, kEscapeD, kEscapeDP, kWriteText };

  void answer_read(std::vector<std::string>& replies);
  void add_data(std::uint64_t count) { data_bytes_.fetch_add(count); }

  const std::optional<std::string> fixed_reply_;
  const bool silent_;

  State state_ = State::kData;
  char write_text_[kWriteTextSize] = {};
  std::size_t write_text_size_ = 0;

  // hours << 16 | minutes << 8 | seconds, so readers see one consistent value.
  std::atomic<std::uint32_t> interval_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<std::uint64_t> data_bytes_{0};
  std::atomic<std::uint64_t> read_requests_{0};
  std::atomic<std::uint64_t> write_requests_{0};
};

}  // namespace qv::sim
