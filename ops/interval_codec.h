// The byte layout of the interval frames and the conversions between them and
// the form's three decimal texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv::ops {

struct IntervalTime {
  std::int32_t hours = 0;
  std::int32_t minutes = 0;
  std::int32_t seconds = 0;
};

inline constexpr std::size_t kReadRequestSize = 4;
inline constexpr std::size_t kWriteRequestSize = 12;
inline constexpr std::size_t kIntervalReplySize = 8;

using ReadRequest = std::array<std::uint8_t, kReadRequestSize>;
using WriteRequest = std::array<std::uint8_t, kWriteRequestSize>;

// A form text as a number: leading white space, an optional sign, decimal
// digits up to the first other character; no digits gives 0; beyond the
// 32-bit range gives the nearest limit.
std::int32_t form_text_to_int(const std::string& text);

ReadRequest BuildReadRequest();
WriteRequest BuildWriteRequest(const std::string& hours, const std::string& minutes,
                               const std::string& seconds);

// Reads the reply as a hexadecimal number (as "%x" does) whose three low bytes
// are hours, minutes and seconds, and gives them as decimal texts. False, with
// the texts untouched, when the reply does not start with a hexadecimal number.
bool ParseIntervalReply(const std::uint8_t (&reply)[kIntervalReplySize], std::string& hours,
                        std::string& minutes, std::string& seconds);

}  // namespace qv::ops
