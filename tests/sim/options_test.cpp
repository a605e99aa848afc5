/*
 * Checks how command-line arguments become an Options value and what is later derived from it. The
 * tests pass a whole argument list to parse_options, or step through one with parse_option and an
 * index, then read back the Options fields or the error text. Parsed or hand-filled Options then
 * go to device_options, which works out one device's settings from the shared ones, and to
 * reply_pieces, which cuts a reply by the chunk sizes. Each test builds its own Options, so no
 * state passes between tests.
 */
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
  // Null for the positional list means the caller wants no positional arguments. That is fine as
  // long as none turn up; a stray one makes the parse fail.
  ASSERT_TRUE(parse_options({}, &options, nullptr, &error)) << error;
  EXPECT_EQ(options.serial, "QV0001");
  EXPECT_EQ(options.interval, (Interval{0, 0, 0}));
  // Unset is not the same as empty: an explicit empty --reply must leave this holding an empty
  // string.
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
  EXPECT_EQ(options.devices, 1u);
  EXPECT_FALSE(options.rate.has_value());
}

TEST(SimOptions, AcceptsEveryOptionInBothForms) {
  Options options;
  // Passing a list is what lets DIR through, even in the middle of the options. With null in its
  // place the same word is an error.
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
  // 255 is the largest part accepted here; the rejection table tries 256.
  EXPECT_EQ(options.interval, (Interval{1, 30, 255}));
  // Comparing the optional with an empty string fails if it is unset, so this proves that the
  // empty argument was taken as a value and not dropped.
  EXPECT_EQ(options.reply, std::string());
  // The sizes keep the order in which they were typed, since reply_pieces uses them in sequence.
  EXPECT_EQ(options.chunks, (std::vector<std::size_t>{5, 1, 2}));
  EXPECT_EQ(options.chunk_pause_ms, 300u);
  EXPECT_TRUE(options.silent);
  EXPECT_EQ(options.others, 1000u);
  EXPECT_EQ(options.record, "/tmp/x y");
  EXPECT_EQ(options.vanish_after, 4096u);
  EXPECT_TRUE(options.zero_length);
  EXPECT_TRUE(options.no_serial);
  // The digits are read as octal: 0640 is 6*64 + 4*8 = 416, not six hundred and forty.
  EXPECT_EQ(options.mode, 0640u);
  EXPECT_TRUE(options.help);
}

// The argument after --reply is its value whatever it looks like, so leading zeros, blanks and
// tabs survive, and so does text that spells another option.
TEST(SimOptions, ReplyTakesAnyTextVerbatim) {
  for (const char* text : {"0001", "000102030405", "  zz\t", "--silent"}) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options({"--reply", text}, &options, nullptr, &error)) << error;
    EXPECT_EQ(options.reply, text);
    // Matters for the last text: "--silent" must be used up as the reply and not be parsed a
    // second time as a flag.
    EXPECT_FALSE(options.silent);
  }
}

TEST(SimOptions, RejectsBadInputNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* named;  // the error text must name this
  };
  // Many rows sit just outside a limit: 256 for an interval part, 4097 others, 65 devices, and
  // 18446744073709551616, which is 2^64 and does not fit in 64 bits. 0648 fails because 8 is not
  // an octal digit. The QV0001 row gives the default serial explicitly and must still clash with
  // two devices, so the parser has to notice that --serial was given; comparing the value with the
  // default would not do.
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
      {{"--devices", "0"}, "--devices"},
      {{"--devices", "65"}, "--devices"},
      {{"--devices", "-3"}, "--devices"},
      {{"--devices", "two"}, "--devices"},
      {{"--devices", ""}, "--devices"},
      {{"--devices"}, "--devices"},
      {{"--rate", "0"}, "--rate"},
      {{"--rate", "-1000"}, "--rate"},
      {{"--rate", "fast"}, "--rate"},
      {{"--rate", "1.5"}, "--rate"},
      {{"--rate", "1e6"}, "--rate"},
      {{"--rate", ""}, "--rate"},
      {{"--rate", "1000000000001"}, "--rate"},
      {{"--rate", "99999999999999999999999"}, "--rate"},
      // One device's serial cannot be several devices', in either order.
      {{"--devices", "3", "--serial", "AB"}, "--serial"},
      {{"--serial", "AB", "--devices=2"}, "--serial"},
      {{"--serial", "QV0001", "--devices=2"}, "--serial"},
      {{"--no-serial", "--devices", "2"}, "--no-serial"},
      {{"--devices", "64", "--no-serial"}, "--no-serial"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"DIR"}, "DIR"},  // positional arguments are refused when not wanted
  };
  for (const Case& c : cases) {
    // Fresh Options and error text for each row, so neither a setting nor a message left by an
    // earlier row can make a later one pass.
    Options options;
    std::string error;
    EXPECT_FALSE(parse_options(c.args, &options, nullptr, &error)) << c.args[0];
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

// 64 is the highest device count accepted, as 65 is refused. A rate is plain digits only: 1000000
// parses while 1e6 does not.
TEST(SimOptions, DevicesAndRate) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse_options({"--devices=64", "--rate", "1000000"}, &options, nullptr, &error))
      << error;
  EXPECT_EQ(options.devices, 64u);
  EXPECT_EQ(options.rate, 1000000u);
  // One device keeps its own serial, and may have none.
  Options one;
  // The clash with --serial and --no-serial depends on the count, not on --devices being present,
  // so an explicit 1 goes with both.
  ASSERT_TRUE(
      parse_options({"--devices", "1", "--serial", "X", "--no-serial"}, &one, nullptr, &error))
      << error;
}

TEST(SimOptions, EachOfSeveralDevicesHasItsOwnSerialAndRecord) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse_options({"--devices", "12", "--record", "/tmp/r.bin", "--interval", "1:2:3"},
                            &options, nullptr, &error))
      << error;
  struct Case {
    // Counted from zero, while serial numbers start at one: position 11 gives QV0012.
    unsigned position;
    const char* serial;
    // The device's serial is appended to the shared path, which keeps several devices from writing
    // to one file.
    const char* record;
  } const cases[] = {
      {0, "QV0001", "/tmp/r.bin.QV0001"},
      {1, "QV0002", "/tmp/r.bin.QV0002"},
      {11, "QV0012", "/tmp/r.bin.QV0012"},
  };
  for (const Case& c : cases) {
    const Options device = device_options(options, c.position);
    EXPECT_EQ(device.position, c.position);
    EXPECT_EQ(device.serial, c.serial);
    EXPECT_EQ(device.record, c.record);
    EXPECT_EQ(device.interval, (Interval{1, 2, 3}));
  }
  // The number is padded with zeros to four digits.
  EXPECT_EQ(numbered_serial(63), "QV0064");

  // A single device is left as it was given.
  Options single;
  ASSERT_TRUE(
      parse_options({"--serial", "S1", "--record", "/tmp/r.bin"}, &single, nullptr, &error));
  EXPECT_EQ(device_options(single, 0).serial, "S1");
  EXPECT_EQ(device_options(single, 0).record, "/tmp/r.bin");
  // Without --record no device records.
  Options unrecorded;
  // Set directly, without the parser. The suffix must be added only to a path that was given, or
  // position 2 would record to a file called ".QV0003".
  unrecorded.devices = 3;
  EXPECT_EQ(device_options(unrecorded, 2).record, "");
}

TEST(SimOptions, ParseOptionLeavesForeignArgumentsAlone) {
  // A program with options of its own hands over only what is the simulator's.
  const std::vector<std::string> args = {"--simulate", "--serial", "X9", "--read", "--others=3"};
  Options options;
  std::string error;
  // The index is both input and output. kTaken moves it past what was used, while kNotMine and
  // kError leave it alone, so the caller must step over its own arguments or the loop would never
  // advance.
  std::size_t i = 0;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kNotMine);
  EXPECT_EQ(i, 0u);
  i = 1;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kTaken);
  // Option and separate value take two places, 1 to 3; the "=" form below takes one, 4 to 5.
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kNotMine);
  i = 4;
  EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kTaken);
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(options.serial, "X9");
  EXPECT_EQ(options.others, 3u);

  const std::vector<std::string> missing = {"--serial"};
  i = 0;
  // The option is recognised but the list ends before its value, which is an error and not a
  // foreign argument.
  EXPECT_EQ(parse_option(missing, &i, &options, &error), OptionMatch::kError);
  EXPECT_EQ(i, 0u);
}

// quorvel-sim's own options for its transport come from the same table, but
// only quorvel-sim takes them: the programs' --simulate leaves them alone, as
// it does the other system's.
TEST(SimOptions, TransportOptionsAreQuorvelSimsOnThisSystemOnly) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse_options({"--read-pause", "60000", "--gadget=/dev/g_printer0", "--udc", "/U"},
                            &options, nullptr, &error, OptionSet::kSimProgram))
      << error;
  // The top of the accepted range; 60001 is refused below.
  EXPECT_EQ(options.read_pause_ms, 60000u);
  EXPECT_EQ(options.gadget, "/dev/g_printer0");
  EXPECT_EQ(options.udc, "/U");
  Options none;
  ASSERT_TRUE(parse_options({}, &none, nullptr, &error, OptionSet::kSimProgram)) << error;
  // Stays unset when not given, so a caller can tell that apart from an explicit 0, which is
  // within the range.
  EXPECT_FALSE(none.read_pause_ms.has_value());

  for (const char* name : {"--read-pause", "--gadget", "--udc", "--pipe-name", "--pipe-buffer"}) {
    const std::vector<std::string> args = {name, "1"};
    std::size_t i = 0;
    // Called without an option set, parse_option must disown these names even though a value
    // follows.
    EXPECT_EQ(parse_option(args, &i, &options, &error), OptionMatch::kNotMine) << name;
    EXPECT_EQ(i, 0u);
  }
  // The named pipe's options are Windows': unknown to quorvel-sim here.
  for (const char* name : {"--pipe-name", "--pipe-buffer"}) {
    EXPECT_FALSE(parse_options({name, "1"}, &options, nullptr, &error, OptionSet::kSimProgram));
    // The wording shows that the name itself was refused, not the value "1".
    EXPECT_NE(error.find("unknown option"), std::string::npos) << error;
  }

  // An empty value and an absent one give different messages, and "--udc=" counts as empty, not
  // absent.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } const bad[] = {
      {{"--read-pause", "60001"}, "--read-pause: expected milliseconds 0 to 60000"},
      {{"--read-pause", "-1"}, "--read-pause"},
      {{"--read-pause", ""}, "--read-pause"},
      {{"--gadget", ""}, "--gadget: expected a value"},
      {{"--udc="}, "--udc: expected a value"},
      {{"--gadget"}, "--gadget: missing value"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(parse_options(c.args, &options, nullptr, &error, OptionSet::kSimProgram))
        << c.args[0];
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Every transport sends a reply in these pieces, so the table is the
// behaviour of --chunks on each of them.
TEST(SimOptions, ReplyPiecesFollowTheChunkSizesThenTheRest) {
  // Each size takes that many characters, or what is left if fewer, and any remainder becomes one
  // last piece. For 5,9,2 on eight characters, 5 leaves 3, the 9 takes those 3, and the 2 yields
  // no piece at all. An empty reply yields no pieces whatever the sizes.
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
    // Filled in directly because --chunks refuses 0, which the row with a leading zero size needs.
    options.chunks = c.chunks;
    const std::vector<std::string_view> got = reply_pieces(c.reply, options);
    // The views are copied into strings because vectors of different element types cannot be
    // compared.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces)
        << c.reply << " in " << c.chunks.size() << " sizes";
  }
}

}  // namespace
}  // namespace qv::sim
