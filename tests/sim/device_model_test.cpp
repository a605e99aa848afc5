#include "sim/device_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::sim {
namespace {

const std::string kRead =
    "\x1B"
    "DPR";

std::string write_frame(const std::string& text) {
  return "\x1B"
         "DPW" +
         text;
}

// Feeds `bytes` cut at the given sizes (the rest in one piece) and gathers
// every reply in order.
std::vector<std::string> feed_split(DeviceModel& model, const std::string& bytes,
                                    const std::vector<std::size_t>& cuts) {
  std::vector<std::string> replies;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (at >= bytes.size()) break;
    const std::size_t take = std::min(cut, bytes.size() - at);
    model.feed(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), take, replies);
    at += take;
  }
  model.feed(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), bytes.size() - at, replies);
  return replies;
}

std::vector<std::string> feed_bytewise(DeviceModel& model, const std::string& bytes) {
  return feed_split(model, bytes, std::vector<std::size_t>(bytes.size(), 1));
}

TEST(IntervalReply, FormatsZeroPaddedUpperCaseHex) {
  EXPECT_EQ(format_interval_reply({1, 30, 0}), "00011E00");
  EXPECT_EQ(format_interval_reply({0, 0, 0}), "00000000");
  EXPECT_EQ(format_interval_reply({255, 171, 10}), "00FFAB0A");
}

TEST(IntervalText, ParsesAsFarAsHexDigitsGo) {
  struct Case {
    std::string text;
    Interval expected;
  };
  const Case cases[] = {
      {"00011E00", {1, 30, 0}},
      {"00ffab0a", {255, 171, 10}},
      {"12345678", {0x34, 0x56, 0x78}},  // bits 24-31 are not part of the interval
      {"0012ZZZZ", {0, 0, 0x12}},
      {"ZZZZZZZZ", {0, 0, 0}},
      {"0001 E00", {0, 0, 1}},
      {std::string("00\0"
                   "11E00",
                   8),
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_interval_text(c.text.data(), c.text.size()), c.expected) << c.text;
  }
}

TEST(DeviceModel, AnswersReadWithStoredInterval) {
  DeviceModel model(DeviceModel::Settings{{1, 30, 0}, std::nullopt, false});
  EXPECT_EQ(model.feed(kRead), std::vector<std::string>{"00011E00"});
  EXPECT_EQ(model.read_requests(), 1u);
  EXPECT_EQ(model.bytes_received(), 4u);
  EXPECT_EQ(model.data_bytes(), 0u);
}

TEST(DeviceModel, WriteThenReadReturnsWrittenInterval) {
  DeviceModel model;
  EXPECT_TRUE(model.feed(write_frame("00021F3B")).empty());
  EXPECT_EQ(model.interval(), (Interval{2, 31, 59}));
  EXPECT_EQ(model.feed(kRead), std::vector<std::string>{"00021F3B"});
  EXPECT_EQ(model.write_requests(), 1u);
  EXPECT_EQ(model.read_requests(), 1u);
  EXPECT_EQ(model.data_bytes(), 0u);
}

TEST(DeviceModel, WriteWithNonHexTextStoresWhatParses) {
  DeviceModel model(DeviceModel::Settings{{9, 9, 9}, std::nullopt, false});
  model.feed(write_frame("0012ZZZZ"));
  EXPECT_EQ(model.interval(), (Interval{0, 0, 0x12}));
  model.feed(write_frame(std::string(8, '\xFF')));
  EXPECT_EQ(model.interval(), (Interval{0, 0, 0}));
  EXPECT_EQ(model.write_requests(), 2u);
}

// The same stream must give the same outcome however it is cut: frames
// straddling chunk boundaries are the norm over a pipe.
class SplitStream : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(SplitStream, SameOutcomeForEveryCut) {
  // Data with lone ESCs and broken frame starts, a write, a read, a read
  // preceded by an extra ESC, and data again.
  const std::string data1 =
      "ab\x1B"
      "c\x1B"
      "D\x1B"
      "DPx";  // 10 bytes, none of them a frame
  const std::string stream = data1 + write_frame("00010203") + "xyz" +
                             "\x1B\x1B"
                             "DPR" +
                             kRead +
                             "\x1B"
                             "DP";
  DeviceModel model;
  const std::vector<std::string> replies = feed_split(model, stream, GetParam());
  EXPECT_EQ(replies, (std::vector<std::string>{"00010203", "00010203"}));
  EXPECT_EQ(model.interval(), (Interval{1, 2, 3}));
  EXPECT_EQ(model.read_requests(), 2u);
  EXPECT_EQ(model.write_requests(), 1u);
  EXPECT_EQ(model.bytes_received(), stream.size());
  // 10 + "xyz" + the doubled ESC; the trailing ESC D P is still undecided.
  EXPECT_EQ(model.data_bytes(), 14u);
  // The undecided start turns into data when the next byte breaks it.
  model.feed("Q");
  EXPECT_EQ(model.data_bytes(), 18u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SplitStream,
                         ::testing::Values(std::vector<std::size_t>{},
                                           std::vector<std::size_t>(64, 1),
                                           std::vector<std::size_t>{3, 5, 7, 2, 9, 1, 4},
                                           std::vector<std::size_t>{11, 2, 1, 1, 6, 1, 3, 2},
                                           std::vector<std::size_t>{13, 5, 2, 2, 3}));

TEST(DeviceModel, WriteTextIsTakenWhateverItHolds) {
  // An ESC inside the eight text characters belongs to the write frame, it
  // does not start a new frame.
  DeviceModel model;
  const std::vector<std::string> replies = feed_bytewise(model, write_frame("\x1B"
                                                                            "DPR0000"));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(model.read_requests(), 0u);
  EXPECT_EQ(model.write_requests(), 1u);
}

TEST(DeviceModel, FramesInsideLargeDataAreRecognised) {
  std::string stream(100000, 'x');
  stream.replace(50000, 4, kRead);
  DeviceModel model;
  EXPECT_EQ(model.feed(stream).size(), 1u);
  EXPECT_EQ(model.data_bytes(), 100000u - 4u);
}

TEST(DeviceModel, FixedReplyIsSentExactlyAsGiven) {
  for (const std::string& reply :
       {std::string("12345678"), std::string("0001"), std::string("000102030405"), std::string()}) {
    DeviceModel model(DeviceModel::Settings{{1, 2, 3}, reply, false});
    EXPECT_EQ(feed_bytewise(model, kRead), std::vector<std::string>{reply});
    // Writes are still stored even though reads do not show them.
    model.feed(write_frame("00040506"));
    EXPECT_EQ(model.interval(), (Interval{4, 5, 6}));
    EXPECT_EQ(model.feed(kRead), std::vector<std::string>{reply});
  }
}

TEST(DeviceModel, SilentTakesRequestsWithoutAnswering) {
  DeviceModel model(DeviceModel::Settings{{1, 2, 3}, std::nullopt, true});
  EXPECT_TRUE(model.feed(kRead + write_frame("00070809") + kRead).empty());
  EXPECT_EQ(model.read_requests(), 2u);
  EXPECT_EQ(model.interval(), (Interval{7, 8, 9}));
}

TEST(DeviceModel, RepliesAppendToCallersList) {
  DeviceModel model;
  std::vector<std::string> replies{"earlier"};
  const std::string two = kRead + kRead;
  EXPECT_EQ(model.feed(reinterpret_cast<const std::uint8_t*>(two.data()), two.size(), replies), 2u);
  EXPECT_EQ(replies, (std::vector<std::string>{"earlier", "00000000", "00000000"}));
}

}  // namespace
}  // namespace qv::sim
