// ParseIntervalReply against a plain reference: the C library's strtoul over
// the same eight bytes, with the one case where "%x" and strtoul part ways
// ("0x" followed by no digit is no number at all).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ops/interval_codec.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "interval_reply_fuzzer: %s\n", what);
  std::abort();
}

bool reference_value(const std::uint8_t (&reply)[8], std::uint32_t& value) {
  char text[9];
  std::memcpy(text, reply, 8);
  text[8] = '\0';
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      !std::isxdigit(static_cast<unsigned char>(p[2]))) {
    return false;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  // At most eight digits fit in eight bytes, so strtoul never saturates; its
  // negation of an unsigned long, cut to 32 bits, is the 32-bit negation.
  value = static_cast<std::uint32_t>(std::strtoul(text, &end, 16));
  if (end == text) finding("reference found a digit strtoul did not take");
  return true;
}

// A decimal text of 0..255 as "%d" writes it.
int byte_text(const std::string& text) {
  if (text.empty() || text.size() > 3) finding("field text is not 1 to 3 characters");
  if (text.size() > 1 && text[0] == '0') finding("field text has a leading zero");
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') finding("field text is not decimal");
    value = value * 10 + (c - '0');
  }
  if (value > 255) finding("field value above 255");
  return value;
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Short inputs stand for replies padded with zero bytes, which end the text.
  std::uint8_t reply[8] = {};
  std::memcpy(reply, data, size < 8 ? size : 8);

  std::string hours = "untouched", minutes = "untouched", seconds = "untouched";
  const bool parsed = qv::ops::ParseIntervalReply(reply, hours, minutes, seconds);
  std::uint32_t value = 0;
  const bool expected = reference_value(reply, value);
  if (parsed != expected) finding("parser and reference disagree on whether there is a number");
  if (!parsed) {
    if (hours != "untouched" || minutes != "untouched" || seconds != "untouched") {
      finding("a reply without a number changed the fields");
    }
    return 0;
  }
  const int h = byte_text(hours), m = byte_text(minutes), s = byte_text(seconds);
  if (h != static_cast<int>((value >> 16) & 0xFF) || m != static_cast<int>((value >> 8) & 0xFF) ||
      s != static_cast<int>(value & 0xFF)) {
    finding("fields differ from the reference value");
  }

  // Eight hexadecimal digits: the obvious reading, digit by digit.
  std::uint32_t obvious = 0;
  bool all_hex = true;
  for (std::uint8_t c : reply) {
    const int d = hex_value(c);
    if (d < 0) {
      all_hex = false;
      break;
    }
    obvious = (obvious << 4) | static_cast<std::uint32_t>(d);
  }
  if (all_hex &&
      (h != static_cast<int>((obvious >> 16) & 0xFF) ||
       m != static_cast<int>((obvious >> 8) & 0xFF) || s != static_cast<int>(obvious & 0xFF))) {
    finding("eight hexadecimal digits read wrong");
  }
  return 0;
}
