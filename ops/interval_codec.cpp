/*
 * Converts between the form's decimal texts and the device's interval frames. Writing turns each
 * text into a number and packs them as hexadecimal characters behind a four-byte header. Reading
 * parses the reply as one hexadecimal number and splits it into bytes again. Nothing here keeps
 * state, and out-of-range form texts are clamped to 32 bits, not rejected.
 */
#include "ops/interval_codec.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace qv::ops {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t form_text_to_int(const std::string& text) {
  const char* p = text.c_str();
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Accumulate in 64 bits and stop growing once past the 32-bit range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // The limit is 2^31, one above the largest int32, so that -2147483648 can still be formed.
    // Growth stops after at most one step past it, far from 64-bit overflow, and further digits
    // are skipped.
    if (value <= kLimit) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

ReadRequest BuildReadRequest() { return {0x1B, 'D', 'P', 'R'}; }

WriteRequest BuildWriteRequest(const std::string& hours, const std::string& minutes,
                               const std::string& seconds) {
  // Values outside 0-255 widen the text (up to 32 characters); the frame
  // carries its first 8 whatever they are.
  char text[64];
  // The leading zero fills the top byte: 1, 2 and 3 become "00010203".
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", 0u,
                static_cast<std::uint32_t>(form_text_to_int(hours)),
                static_cast<std::uint32_t>(form_text_to_int(minutes)),
                static_cast<std::uint32_t>(form_text_to_int(seconds)));
  WriteRequest frame{0x1B, 'D', 'P', 'W'};
  std::memcpy(frame.data() + 4, text, 8);
  return frame;
}

bool ParseIntervalReply(const std::uint8_t (&reply)[kIntervalReplySize], std::string& hours,
                        std::string& minutes, std::string& seconds) {
  // The reply is text ending after its eighth byte or at an earlier zero byte.
  char text[kIntervalReplySize + 1];
  std::memcpy(text, reply, kIntervalReplySize);
  text[kIntervalReplySize] = '\0';

  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Without this skip, parsing would stop at the 'x' and yield 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    if (hex_digit(*p) < 0) return false;  // "0x" with no digit after it
  }
  if (hex_digit(*p) < 0) return false;
  std::uint32_t value = 0;
  // Eight characters hold at most eight digits, so no digit is shifted out of the 32 bits.
  for (int d; (d = hex_digit(*p)) >= 0; ++p) value = (value << 4) | static_cast<std::uint32_t>(d);
  if (negative) value = 0u - value;

  // The top byte is ignored: "00010203" gives "1", "2" and "3".
  hours = std::to_string((value >> 16) & 0xFF);
  minutes = std::to_string((value >> 8) & 0xFF);
  seconds = std::to_string(value & 0xFF);
  return true;
}

}  // namespace qv::ops
