#include "sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {
namespace {

TEST(SimOptions, Defaults) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse_options({}, &options, nullptr, &error)) << error;
  EXPECT_EQ(options.serial, "QV0001");
  EXPECT_EQ(options.interval, (Interval{0, 0, 0}));
  EXPECT_FALSE(options.reply.has_value());
  EXPECT_TRUE(options.chunks.empty());
  EXPECT_EQ(options.chunk_pause_ms, 20u);
  EXPECT_FALSE(options.silent);
  EXPECT_EQ(options.others, 0u);
  EXPECT_TRUE(options.record.empty());
  EXPECT_FALSE(options.vanish_after.has_value());
  EXPECT_FALSE(options.zero_length);
  EXPECT_FALSE(options.no_serial);
  EXPECT_FALSE(options.mode.has_value());
}

TEST(SimOptions, AcceptsEveryOptionInBothForms) {
  Options options;
  std::vector<std::string> positional;
  std::string error;
  ASSERT_TRUE(parse_options({"--serial",
                             "AB12",
                             "DIR",
                             "--interval=1:30:255",
                             "--reply",
                             "",
                             "--chunks",
                             "5,1,2",
                             "--chunk-pause=300",
                             "--silent",
                             "--others",
                             "1000",
                             "--record",
                             "/tmp/x y",
                             "--vanish-after=4096",
                             "--zero-length",
                             "--no-serial",
                             "--mode",
                             "0640",
                             "--help"},
                            &options, &positional, &error))
      << error;
  EXPECT_EQ(positional, std::vector<std::string>{"DIR"});
  EXPECT_EQ(options.serial, "AB12");
  EXPECT_EQ(options.interval, (Interval{1, 30, 255}));
  EXPECT_EQ(options.reply, std::string());
  EXPECT_EQ(options.chunks, (std::vector<std::size_t>{5, 1, 2}));
  EXPECT_EQ(options.chunk_pause_ms, 300u);
  EXPECT_TRUE(options.silent);
  EXPECT_EQ(options.others, 1000u);
  EXPECT_EQ(options.record, "/tmp/x y");
  EXPECT_EQ(options.vanish_after, 4096u);
  EXPECT_TRUE(options.zero_length);
  EXPECT_TRUE(options.no_serial);
  EXPECT_EQ(options.mode, 0640u);
  EXPECT_TRUE(options.help);
}

TEST(SimOptions, ReplyTakesAnyTextVerbatim) {
  for (const char* text : {"0001", "000102030405", "  zz\t", "--silent"}) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options({"--reply", text}, &options, nullptr, &error)) << error;
    EXPECT_EQ(options.reply, text);
    EXPECT_FALSE(options.silent);
  }
}

TEST(SimOptions, RejectsBadInputNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* named;  // the error text must name this
  };
  const Case cases[] = {
      {{"--interval", "1:2"}, "--interval"},
      {{"--interval", "1:2:3:4"}, "--interval"},
      {{"--interval", "256:0:0"}, "--interval"},
      {{"--interval", "-1:0:0"}, "--interval"},
      {{"--interval", "1::3"}, "--interval"},
      {{"--interval", "a:b:c"}, "--interval"},
      {{"--interval"}, "--interval"},
      {{"--chunks", "5,,3"}, "--chunks"},
      {{"--chunks", "0"}, "--chunks"},
      {{"--chunks", "5,"}, "--chunks"},
      {{"--chunks", ""}, "--chunks"},
      {{"--chunks", "99999999999999999999999"}, "--chunks"},
      {{"--others", "-1"}, "--others"},
      {{"--others", "4097"}, "--others"},
      {{"--others", "12x"}, "--others"},
      {{"--vanish-after", "0"}, "--vanish-after"},
      {{"--vanish-after", "18446744073709551616"}, "--vanish-after"},
      {{"--mode", "0648"}, "--mode"},
      {{"--mode", "17777"}, "--mode"},
      {{"--serial", ""}, "--serial"},
      {{"--serial", "A/B"}, "--serial"},
      {{"--serial", "line\nbreak"}, "--serial"},
      {{"--serial", std::string(127, 'S')}, "--serial"},
      {{"--record", ""}, "--record"},
      {{"--chunk-pause", "60001"}, "--chunk-pause"},
      {{"--silent=yes"}, "--silent"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"DIR"}, "DIR"},  // positional arguments are refused when not wanted
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(parse_options(c.args, &options, nullptr, &error)) << c.args[0];
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

TEST(SimOptions, ParseOptionLeavesForeignArgumentsAlone) {
  // A program with options of its own hands over only what is the simulator's.
  const std::vector<std::string> args = {"--simulate", "--serial", "X9", "--read", "--others=3"};
  Options options;
  std::string error;
  std::size_t i = 0;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kNotMine);
  EXPECT_EQ(i, 0u);
  i = 1;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kTaken);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kNotMine);
  i = 4;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kTaken);
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(options.serial, "X9");
  EXPECT_EQ(options.others, 3u);

  const std::vector<std::string> missing = {"--serial"};
  i = 0;
  EXPECT_EQ(parse_option(missing, &i, &options, &error), OptionMatch::kError);
  EXPECT_EQ(i, 0u);
}

// Every transport sends a reply in these pieces, so the table is the
// behaviour of --chunks on each of them.
TEST(SimOptions, ReplyPiecesFollowTheChunkSizesThenTheRest) {
  struct Case {
    std::vector<std::size_t> chunks;
    std::string reply;
    std::vector<std::string> pieces;
  } const cases[] = {
      {{}, "0001020A", {"0001020A"}},
      {{5}, "0001020A", {"00010", "20A"}},
      {{5, 3}, "0001020A", {"00010", "20A"}},
      {{1, 1, 1}, "0001020A", {"0", "0", "0", "1020A"}},
      {{20}, "0001020A", {"0001020A"}},
      {{5, 9, 2}, "0001020A", {"00010", "20A"}},
      {{0, 8}, "0001020A", {"", "0001020A"}},  // a pause with nothing sent
      {{5}, "", {}},
  };
  for (const Case& c : cases) {
    Options options;
    options.chunks = c.chunks;
    const std::vector<std::string_view> got = reply_pieces(c.reply, options);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces)
        << c.reply << " in " << c.chunks.size() << " sizes";
  }
}

}  // namespace
}  // namespace qv::sim
