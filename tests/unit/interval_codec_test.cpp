/*
 * Checks the pure conversions between form texts, request frames and the eight-byte reply, with no
 * device or fixture involved. Write requests turn three texts into numbers and those into
 * hexadecimal characters behind a four-byte command; replies go the other way, from characters to
 * one number and from its low three bytes to decimal texts. Most tests walk a table of inputs,
 * including texts that are malformed, out of range or cut short.
 */
#include "ops/interval_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv::ops {
namespace {

// Skips the four command bytes. The length is given because the frame has no terminating zero.
std::string payload(const WriteRequest& frame) {
  return std::string(reinterpret_cast<const char*>(frame.data()) + 4, 8);
}

TEST(IntervalCodec, ReadRequestBytes) {
  const ReadRequest r = BuildReadRequest();
  EXPECT_EQ(r, (ReadRequest{0x1B, 0x44, 0x50, 0x52}));
}

TEST(IntervalCodec, WriteRequestFrames) {
  // Hours, minutes and seconds follow a leading 00 as at least two hexadecimal digits each: 1, 30,
  // 0 gives 00 01 1E 00. Larger values widen the text instead of wrapping, so 300 becomes 12C, the
  // whole is 0012C1E00, and the cut to eight loses the last digit of the seconds.
  struct Case {
    const char* hours;
    const char* minutes;
    const char* seconds;
    const char* payload;
  } const cases[] = {
      {"1", "30", "0", "00011E00"},
      {"300", "30", "0", "0012C1E0"},         // 9 characters formatted, first 8 sent
      {"-1", "0", "0", "00FFFFFF"},           // two's complement of -1
      {"99999999999", "0", "0", "007FFFFF"},  // saturates at 2147483647
      {"abc", " 12xy", "0", "00000C00"},      // letters give 0; leading blank skipped
      {"255", "255", "255", "00FFFFFF"},
  };
  for (const Case& c : cases) {
    const WriteRequest frame = BuildWriteRequest(c.hours, c.minutes, c.seconds);
    EXPECT_EQ(frame[0], 0x1B);
    EXPECT_EQ(frame[1], 'D');
    EXPECT_EQ(frame[2], 'P');
    EXPECT_EQ(frame[3], 'W');
    EXPECT_EQ(payload(frame), c.payload) << c.hours << " " << c.minutes << " " << c.seconds;
  }
}

TEST(IntervalCodec, FirstWriteFrameByteForByte) {
  const WriteRequest frame = BuildWriteRequest("1", "30", "0");
  // The payload travels as ASCII characters, not as binary values: 30 minutes is 1E, sent as 0x31
  // 0x45.
  const WriteRequest expected{0x1B, 0x44, 0x50, 0x57, 0x30, 0x30,
                              0x30, 0x31, 0x31, 0x45, 0x30, 0x30};
  EXPECT_EQ(frame, expected);
}

TEST(IntervalCodec, FormTextToInt) {
  // Digits must follow the sign directly, so "- 5" gives 0. The lowest value is written as
  // -2147483647 - 1 because 2147483648 alone does not fit a 32-bit int.
  struct Case {
    const char* text;
    std::int32_t value;
  } const cases[] = {
      {"", 0},
      {"abc", 0},
      {" 12abc", 12},
      {"\t-7", -7},
      {"+5", 5},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(form_text_to_int(c.text), c.value) << '"' << c.text << '"';
}

TEST(IntervalCodec, RepliesAsHexNumbers) {
  // The reply is read as a single hexadecimal number up to the first character that does not fit.
  // 0012ZZZZ is therefore 0x12, which lands in the lowest byte as 18 seconds, and -0000001 wraps
  // to all ones, giving 255 three times.
  struct Case {
    const char* reply;  // 8 bytes
    const char* hours;
    const char* minutes;
    const char* seconds;
  } const cases[] = {
      {"0001020A", "1", "2", "10"},  {"12345678", "52", "86", "120"},  // the leading 12 is dropped
      {"0012ZZZZ", "0", "0", "18"},  {"-0000001", "255", "255", "255"},
      {"  0x1f2a", "0", "31", "42"}, {"00ffeedd", "255", "238", "221"},
  };
  for (const Case& c : cases) {
    std::uint8_t reply[8];
    // Copies the characters without their terminator, so the parser must stop after eight bytes by
    // itself.
    std::memcpy(reply, c.reply, 8);
    std::string h = "x", m = "x", s = "x";
    ASSERT_TRUE(ParseIntervalReply(reply, h, m, s)) << c.reply;
    EXPECT_EQ(h, c.hours) << c.reply;
    EXPECT_EQ(m, c.minutes) << c.reply;
    EXPECT_EQ(s, c.seconds) << c.reply;
  }
}

TEST(IntervalCodec, ReplyEndsAtAZeroByte) {
  // The zero byte ends the number at 0x12, so the digits behind it do not count and seconds is 18.
  const std::uint8_t reply[8] = {'1', '2', 0, '4', '5', '6', '7', '8'};
  std::string h, m, s;
  ASSERT_TRUE(ParseIntervalReply(reply, h, m, s));
  EXPECT_EQ(s, "18");
  EXPECT_EQ(m, "0");
}

TEST(IntervalCodec, RepliesWithoutANumberLeaveTheTextsAlone) {
  // A blank, a sign or a 0x prefix needs a hexadecimal digit after it to count as a number.
  const char* const cases[] = {"        ", "0xZZZZZZ", "ZZZZZZZZ", "-ZZZZZZZ", "+       "};
  for (const char* c : cases) {
    std::uint8_t reply[8];
    std::memcpy(reply, c, 8);
    std::string h = "1", m = "2", s = "3";
    EXPECT_FALSE(ParseIntervalReply(reply, h, m, s)) << c;
    EXPECT_EQ(h + m + s, "123");
  }
  const std::uint8_t zero_first[8] = {0, '1', '2', '3', '4', '5', '6', '7'};
  std::string h = "1", m = "2", s = "3";
  EXPECT_FALSE(ParseIntervalReply(zero_first, h, m, s));
}

}  // namespace
}  // namespace qv::ops
