/*
 * Checks the lines debug_trace hands to the system's debug channel, and the wording
 * last_error_text gives an error code, both through the fake's trace and messages.
 */
#include "trace/debug_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_system.h"

namespace qv::test {
namespace {

using TraceTest = FakeSystemTest;

TEST_F(TraceTest, LinesCarryThePrefixAndNothingElse) {
  debug_trace("close_usb()");
  debug_trace("nRead=%d", 0);
  debug_trace("GetUsbDeviceFileName()\r\n");
  ASSERT_EQ(os.trace.size(), 3u);
  EXPECT_EQ(os.trace[0], "@~@ : close_usb()");
  EXPECT_EQ(os.trace[1], "@~@ : nRead=0");
  // The line end belongs to the message and reaches the channel as it is.
  EXPECT_EQ(os.trace[2], "@~@ : GetUsbDeviceFileName()\r\n");
}

TEST_F(TraceTest, LongMessagesAreCutAt511Characters) {
  const std::string long_text(2000, 'x');
  debug_trace("%s", long_text.c_str());
  ASSERT_EQ(os.trace.size(), 1u);
  // The limit is on the message alone: the prefix comes on top of the 511 characters.
  EXPECT_EQ(os.trace[0], "@~@ : " + std::string(511, 'x'));
}

TEST_F(TraceTest, OutsideTextIsNeverTakenAsAFormat) {
  // The argument is full of conversions, so formatting the finished line a second time would
  // change it or read arguments that are not there.
  debug_trace("fname=%s", "%s%n%d");
  ASSERT_EQ(os.trace.size(), 1u);
  EXPECT_EQ(os.trace[0], "@~@ : fname=%s%n%d");
}

TEST_F(TraceTest, ErrorTextLosesItsLineEnd) {
  os.messages[5] = "Access is denied.\r\n";
  os.messages[6] = "Only LF\n";
  os.messages[7] = "\n";  // a single character is left alone
  EXPECT_EQ(last_error_text(5), "Access is denied.");
  EXPECT_EQ(last_error_text(6), "Only LF");
  EXPECT_EQ(last_error_text(7), "\n");
}

TEST_F(TraceTest, ErrorTextFallsBackWhenTheSystemHasNone) {
  // An IDispatch number is the code's distance above 0x80040200: 0x8004FFFF gives 0xFDFF, or
  // 65023. At distance 0 the general wording in hex is used, as for 258.
  struct Case {
    os::ErrorCode code;
    const char* text;
  } const cases[] = {
      {0x80040201u, "IDispatch error #1"},
      {0x8004FFFFu, "IDispatch error #65023"},
      {0x80040200u, "Unknown error 0x80040200"},
      {258, "Unknown error 0x102"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_error_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace qv::test
