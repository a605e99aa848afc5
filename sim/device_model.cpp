#include "sim/device_model.h"

#include <cstring>
#include <utility>

namespace qv::sim {
namespace {

std::uint32_t pack(const Interval& interval) {
  return (std::uint32_t{interval.hours} << 16) | (std::uint32_t{interval.minutes} << 8) |
         std::uint32_t{interval.seconds};
}

Interval unpack(std::uint32_t value) {
  Interval interval;
  interval.hours = static_cast<std::uint8_t>((value >> 16) & 0xFF);
  interval.minutes = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  interval.seconds = static_cast<std::uint8_t>(value & 0xFF);
  return interval;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string format_interval_reply(const Interval& interval) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint32_t value = pack(interval);
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[(value >> (4 * (7 - i))) & 0xF];
  }
  return text;
}

Interval parse_interval_text(const char* text, std::size_t size) {
  // Eight digits at most arrive, so 32 bits always hold them; the guard keeps
  // longer callers' text from shifting digits out silently in odd ways.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return unpack(value);
}

DeviceModel::DeviceModel() : DeviceModel(Settings{}) {}

DeviceModel::DeviceModel(Settings settings)
    : fixed_reply_(std::move(settings.fixed_reply)),
      silent_(settings.silent),
      interval_(pack(settings.interval)) {}

Interval DeviceModel::interval() const { return unpack(interval_.load()); }

void DeviceModel::set_interval(const Interval& interval) { interval_.store(pack(interval)); }

void DeviceModel::answer_read(std::vector<std::string>& replies) {
  read_requests_.fetch_add(1);
  if (silent_) return;
  replies.push_back(fixed_reply_ ? *fixed_reply_ : format_interval_reply(interval()));
}

std::size_t DeviceModel::feed(const std::uint8_t* data, std::size_t size,
                              std::vector<std::string>& replies) {
  const std::size_t replies_before = replies.size();

  // Data bytes are counted in runs, not one by one: file data arrives a
  // megabyte at a time and must pass at memory speed.
  std::uint64_t data_run = 0;
  std::size_t i = 0;
  while (i < size) {
    switch (state_) {
      case State::kData: {
        const void* escape = std::memchr(data + i, kEscape, size - i);
        if (escape == nullptr) {
          data_run += size - i;
          i = size;
          break;
        }
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(escape) - data);
        data_run += at - i;
        i = at + 1;
        state_ = State::kEscape;
        break;
      }
      // A byte that breaks a frame start turns the bytes held so far into
      // data; an ESC among them may itself open the next frame.
      case State::kEscape: {
        const std::uint8_t byte = data[i++];
        if (byte == 'D') {
          state_ = State::kEscapeD;
        } else if (byte == kEscape) {
          data_run += 1;
        } else {
          data_run += 2;
          state_ = State::kData;
        }
        break;
      }
      case State::kEscapeD: {
        const std::uint8_t byte = data[i++];
        if (byte == 'P') {
          state_ = State::kEscapeDP;
        } else if (byte == kEscape) {
          data_run += 2;
          state_ = State::kEscape;
        } else {
          data_run += 3;
          state_ = State::kData;
        }
        break;
      }
      case State::kEscapeDP: {
        const std::uint8_t byte = data[i++];
        if (byte == 'R') {
          state_ = State::kData;
          answer_read(replies);
        } else if (byte == 'W') {
          write_text_size_ = 0;
          state_ = State::kWriteText;
        } else if (byte == kEscape) {
          data_run += 3;
          state_ = State::kEscape;
        } else {
          data_run += 4;
          state_ = State::kData;
        }
        break;
      }
      // The eight characters after "ESC D P W" belong to the frame whatever
      // they are, as a device reading a fixed-size frame would take them.
      case State::kWriteText: {
        const std::size_t wanted = kWriteTextSize - write_text_size_;
        const std::size_t take = size - i < wanted ? size - i : wanted;
        std::memcpy(write_text_ + write_text_size_, data + i, take);
        write_text_size_ += take;
        i += take;
        if (write_text_size_ == kWriteTextSize) {
          interval_.store(pack(parse_interval_text(write_text_, kWriteTextSize)));
          write_requests_.fetch_add(1);
          state_ = State::kData;
        }
        break;
      }
    }
  }
  if (data_run != 0) add_data(data_run);
  // Counted last: whoever sees the bytes arrive also sees what they did.
  bytes_received_.fetch_add(size);
  return replies.size() - replies_before;
}

std::vector<std::string> DeviceModel::feed(std::string_view bytes) {
  std::vector<std::string> replies;
  feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), replies);
  return replies;
}

}  // namespace qv::sim
