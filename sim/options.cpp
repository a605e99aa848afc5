/*
 * Turns command-line words into an Options value by way of one table and one dispatcher.
 * parse_options() walks the list and hands each position to parse_option(), which looks the name
 * up in kKnownOptions, finds the value and lets apply() check and store it. parse_option() moves
 * the index only when it has taken an option, so a caller with options of its own can still
 * examine the same word. The functions at the end work on finished Options: they derive each
 * device's own settings and cut replies into pieces.
 */
#include "sim/options.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace qv::sim {
namespace {

// A USB string descriptor holds at most 126 UTF-16 units.
constexpr std::size_t kMaxSerialSize = 126;
// Enough for the thousand-device discovery cases with room to spare, small
// enough that a typo cannot fill the disk with fake sysfs entries.
constexpr unsigned kMaxOthers = 4096;
// The messages in apply() spell these limits out as digits, so a limit and its message have to
// change together.
constexpr unsigned kMaxChunkPauseMs = 60000;
constexpr unsigned kMaxReplyDelayMs = 600000;
// A minute: far longer than any host waits for a transfer, so even the
// slowest device a test wants fits.
constexpr unsigned kMaxReadPauseMs = 60000;
// A pipe name inside a device path stays well short of MAX_PATH.
constexpr std::size_t kMaxPipeNameSize = 200;
constexpr unsigned kMaxPipeBuffer = 1024 * 1024;
// Far above any USB link (full speed takes about 1,000,000 a second), so the
// limit never stands in for "no limit".
constexpr std::uint64_t kMaxRate = 1'000'000'000'000;

// Accepts digits and nothing else: a sign, a space or a "0x" prefix fails, and so does empty text.
// `max` must be at least 9, or the subtraction in the range check could wrap. `out` is written
// only on success.
bool parse_unsigned(const std::string& text, int base, std::uint64_t max, std::uint64_t* out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else {
      return false;
    }
    // In base 8 this turns away 8 and 9, which the test above lets through.
    if (digit >= base) return false;
    // Tested before multiplying, so the sum cannot wrap even when `max` is the largest 64-bit
    // value. With base 10 and max 255, "25" followed by 6 compares 25 with (255 - 6) / 10 = 24 and
    // fails; followed by 5 it compares 25 with 25 and passes as 255.
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      return false;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  *out = value;
  return true;
}

bool parse_interval(const std::string& text, Interval* out) {
  std::uint8_t parts[3] = {};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part runs to the end of the text, so in "1:2:3:4" it is "3:4", and the colon fails
    // the digit check. Fewer than two colons fail on the next line.
    const std::size_t end = i < 2 ? text.find(':', start) : text.size();
    if (end == std::string::npos) return false;
    std::uint64_t value = 0;
    if (!parse_unsigned(text.substr(start, end - start), 10, 255, &value)) return false;
    parts[i] = static_cast<std::uint8_t>(value);
    start = end + 1;
  }
  // Stored only once all three parts have parsed, so a bad interval leaves the old one whole.
  out->hours = parts[0];
  out->minutes = parts[1];
  out->seconds = parts[2];
  return true;
}

// Collects into a local list, so a bad entry leaves `out` as it was and a repeated --chunks
// replaces the earlier sizes instead of adding to them.
bool parse_chunks(const std::string& text, std::vector<std::size_t>* out) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    const std::string part =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::uint64_t value = 0;
    // Empty text, a doubled comma and a trailing comma all give an empty part, which
    // parse_unsigned() refuses. Zero is refused because reply_pieces() would make an empty piece
    // of it.
    if (!parse_unsigned(part, 10, 1u << 20, &value) || value == 0) return false;
    sizes.push_back(static_cast<std::size_t>(value));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  *out = std::move(sizes);
  return true;
}

// The size is counted in bytes. UTF-8 text never has fewer bytes than UTF-16 units, so what passes
// also fits the descriptor.
bool valid_serial(const std::string& text) {
  if (text.empty() || text.size() > kMaxSerialSize) return false;
  // Unsigned matters here: where char is signed, the bytes of non-ASCII characters would be
  // negative and fail the test for control characters.
  for (unsigned char c : text) {
    // It lands in a one-line sysfs file and, on Windows, inside a device path.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '#') return false;
  }
  return true;
}

enum class Kind { kFlag, kValue };

// Who takes an option: every simulated device (the programs' --simulate
// too), or quorvel-sim alone, on the system whose transport it is about.
enum class Scope { kDevice, kSimProgram, kSimProgramLinux, kSimProgramWindows };

struct KnownOption {
  const char* name;
  Kind kind;
  Scope scope;
};

// The one list of names parse_option() recognises. A new entry also needs a branch in apply(), or
// the option would be accepted and do nothing.
constexpr KnownOption kKnownOptions[] = {
    {"--serial", Kind::kValue, Scope::kDevice},
    {"--interval", Kind::kValue, Scope::kDevice},
    {"--reply", Kind::kValue, Scope::kDevice},
    {"--chunks", Kind::kValue, Scope::kDevice},
    {"--chunk-pause", Kind::kValue, Scope::kDevice},
    {"--silent", Kind::kFlag, Scope::kDevice},
    {"--others", Kind::kValue, Scope::kDevice},
    {"--record", Kind::kValue, Scope::kDevice},
    {"--vanish-after", Kind::kValue, Scope::kDevice},
    {"--zero-length", Kind::kFlag, Scope::kDevice},
    {"--no-serial", Kind::kFlag, Scope::kDevice},
    {"--mode", Kind::kValue, Scope::kDevice},
    {"--reply-delay", Kind::kValue, Scope::kDevice},
    {"--devices", Kind::kValue, Scope::kDevice},
    {"--rate", Kind::kValue, Scope::kDevice},
    {"--help", Kind::kFlag, Scope::kDevice},
    {"--read-pause", Kind::kValue, Scope::kSimProgram},
    {"--gadget", Kind::kValue, Scope::kSimProgramLinux},
    {"--udc", Kind::kValue, Scope::kSimProgramLinux},
    {"--pipe-name", Kind::kValue, Scope::kSimProgramWindows},
    {"--pipe-buffer", Kind::kValue, Scope::kSimProgramWindows},
};

#ifdef _WIN32
constexpr Scope kThisSystemsProgram = Scope::kSimProgramWindows;
#else
constexpr Scope kThisSystemsProgram = Scope::kSimProgramLinux;
#endif

// An option of the other system's transport is refused even in the kSimProgram set; parse_option()
// then answers kNotMine, and parse_options() reports it as unknown.
bool takes(OptionSet set, Scope scope) {
  if (scope == Scope::kDevice) return true;
  if (set != OptionSet::kSimProgram) return false;
  return scope == Scope::kSimProgram || scope == kThisSystemsProgram;
}

// Options that describe a single device cannot be given for several: which
// one would they mean? Checked whichever comes first on the command line.
bool check_one_device_options(const Options& options, std::string* error) {
  if (options.devices == 1) return true;
  // serial_given is asked rather than the serial's text, because --serial QV0001 gives the same
  // text as the default.
  const char* single = options.serial_given ? "--serial"
                       : options.no_serial  ? "--no-serial"
                                            : nullptr;
  if (single == nullptr) return true;
  *error = std::string(single) + " describes one device; with --devices " +
           std::to_string(options.devices) + " the serials are QV0001 to " +
           numbered_serial(options.devices - 1);
  // Positions count from 0, so with --devices 3 the last serial is that of position 2, QV0003.
  return false;
}

// Checks one value and stores it in its field. Expects a name from kKnownOptions, with `value`
// empty for a flag. A value that fails its own check leaves its field alone, and a repeated option
// overwrites the earlier value.
bool apply(const std::string& name, const std::string& value, Options* options,
           std::string* error) {
  // Returns false itself, so a branch can report and leave in one statement.
  auto fail = [&](const char* expected) {
    *error = name + ": expected " + expected + ", got \"" + value + "\"";
    return false;
  };
  std::uint64_t number = 0;
  if (name == "--serial") {
    if (!valid_serial(value)) {
      return fail("1 to 126 printable characters without '/', '\\' or '#'");
    }
    options->serial = value;
    options->serial_given = true;
  } else if (name == "--interval") {
    if (!parse_interval(value, &options->interval)) return fail("H:M:S, each 0 to 255");
  } else if (name == "--reply") {
    // Any text will do, even none: the optional then holds an empty reply, which is not the same
    // as --reply never having been given.
    options->reply = value;
  } else if (name == "--chunks") {
    if (!parse_chunks(value, &options->chunks)) {
      return fail("sizes N,N,... each 1 to 1048576");
    }
  } else if (name == "--chunk-pause") {
    if (!parse_unsigned(value, 10, kMaxChunkPauseMs, &number)) {
      return fail("milliseconds 0 to 60000");
    }
    options->chunk_pause_ms = static_cast<unsigned>(number);
  } else if (name == "--silent") {
    options->silent = true;
  } else if (name == "--others") {
    if (!parse_unsigned(value, 10, kMaxOthers, &number)) return fail("a count 0 to 4096");
    options->others = static_cast<unsigned>(number);
  } else if (name == "--record") {
    if (value.empty()) return fail("a file name");
    options->record = value;
  } else if (name == "--vanish-after") {
    // The full 64-bit range is allowed, so only 0 and numbers too big to hold are refused.
    if (!parse_unsigned(value, 10, std::numeric_limits<std::uint64_t>::max(), &number) ||
        number == 0) {
      return fail("a byte count of at least 1");
    }
    options->vanish_after = number;
  } else if (name == "--zero-length") {
    options->zero_length = true;
  } else if (name == "--no-serial") {
    options->no_serial = true;
  } else if (name == "--mode") {
    // Read as octal with or without a leading zero: "644" and "0644" both give 420 decimal.
    if (!parse_unsigned(value, 8, 07777, &number)) return fail("octal permissions 0 to 7777");
    options->mode = static_cast<unsigned>(number);
  } else if (name == "--reply-delay") {
    if (!parse_unsigned(value, 10, kMaxReplyDelayMs, &number)) {
      return fail("milliseconds 0 to 600000");
    }
    options->reply_delay_ms = static_cast<unsigned>(number);
  } else if (name == "--devices") {
    if (!parse_unsigned(value, 10, kMaxDevices, &number) || number == 0) {
      return fail("a count 1 to 64");
    }
    options->devices = static_cast<unsigned>(number);
  } else if (name == "--rate") {
    if (!parse_unsigned(value, 10, kMaxRate, &number) || number == 0) {
      return fail("bytes per second, 1 to 1000000000000");
    }
    options->rate = number;
  } else if (name == "--help") {
    options->help = true;
  } else if (name == "--read-pause") {
    if (!parse_unsigned(value, 10, kMaxReadPauseMs, &number)) {
      return fail("milliseconds 0 to 60000");
    }
    options->read_pause_ms = static_cast<unsigned>(number);
  } else if (name == "--gadget" || name == "--udc") {
    if (value.empty()) {
      *error = name + ": expected a value";
      return false;
    }
    (name == "--gadget" ? options->gadget : options->udc) = value;
  } else if (name == "--pipe-name") {
    // A \ may part the name (a device's pipe under its interface's own,
    // NAME\PIPE01), but never begins or ends it or leaves a part empty.
    if (value.empty() || value.size() > kMaxPipeNameSize || value.front() == '\\' ||
        value.back() == '\\' || value.find("\\\\") != std::string::npos) {
      *error = "--pipe-name: a pipe name of 1 to 200 characters, no part of it empty";
      return false;
    }
    options->pipe_name = value;
  } else if (name == "--pipe-buffer") {
    if (!parse_unsigned(value, 10, kMaxPipeBuffer, &number) || number == 0) {
      *error = "--pipe-buffer: a size from 1 to 1048576 bytes";
      return false;
    }
    options->pipe_buffer = static_cast<unsigned>(number);
  }
  // Run after each option, so either order is caught: "--serial X --devices 2" fails at --devices,
  // and the reverse at --serial.
  return check_one_device_options(*options, error);
}

}  // namespace

// Passes no option set, so the default kDevice applies and options such as --gadget come back as
// kNotMine.
OptionMatch SimulateRequest::take(const std::vector<std::string>& args, std::size_t* index,
                                  std::string* error) {
  if (args[*index] == "--simulate") {
    simulate = true;
    return OptionMatch::kTaken;
  }
  // parse_option() moves past what it used, while this function must stop on it, for a caller
  // whose loop steps on by itself. With "--rate 500" at index 3, next becomes 5 and *index 4. The
  // copy keeps *index unchanged on an error or a foreign argument.
  std::size_t next = *index;
  const OptionMatch match = parse_option(args, &next, &options, error);
  if (match == OptionMatch::kTaken) {
    options_given = true;
    *index = next - 1;
  }
  return match;
}

// --simulate may come after the options it allows, so take() cannot judge this one argument at a
// time.
std::string SimulateRequest::error() const {
  if (options_given && !simulate) return "simulated-device options need --simulate";
  return std::string();
}

OptionMatch parse_option(const std::vector<std::string>& args, std::size_t* index, Options* options,
                         std::string* error, OptionSet set) {
  const std::string& arg = args[*index];
  // Only the first '=' divides name from value, so "--reply=a=b" replies "a=b". Without one,
  // substr() below takes the whole argument as the name.
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  const KnownOption* known = nullptr;
  for (const KnownOption& candidate : kKnownOptions) {
    if (name == candidate.name && takes(set, candidate.scope)) known = &candidate;
  }
  if (known == nullptr) return OptionMatch::kNotMine;

  std::string value;
  std::size_t next = *index + 1;
  if (known->kind == Kind::kFlag) {
    // Even "--silent=" is refused, although nothing follows the sign.
    if (equals != std::string::npos) {
      *error = name + ": takes no value";
      return OptionMatch::kError;
    }
  } else if (equals != std::string::npos) {
    // "--reply=" gives an empty value here, which is not a missing one; whether empty is allowed
    // is for apply() to decide.
    value = arg.substr(equals + 1);
  } else if (next < args.size()) {
    // The next argument is taken as it stands, even if it begins with "--".
    value = args[next];
    ++next;
  } else {
    *error = name + ": missing value";
    return OptionMatch::kError;
  }
  if (!apply(name, value, options, error)) return OptionMatch::kError;
  *index = next;
  return OptionMatch::kTaken;
}

// Stops at the first error, with the options before it already stored, so `options` is of use only
// after true. --help does not end the walk: a bad option after it is still an error.
bool parse_options(const std::vector<std::string>& args, Options* options,
                   std::vector<std::string>* positional, std::string* error, OptionSet set) {
  std::size_t i = 0;
  while (i < args.size()) {
    switch (parse_option(args, &i, options, error, set)) {
      case OptionMatch::kTaken:
        break;
      case OptionMatch::kError:
        return false;
      case OptionMatch::kNotMine:
        // Only two dashes mark an option, so "-" or "-x" counts as positional.
        if (args[i].compare(0, 2, "--") == 0 || positional == nullptr) {
          *error = "unknown option \"" + args[i] + "\"";
          return false;
        }
        positional->push_back(args[i]);
        // parse_option() consumed nothing, so the walk must step on here or it would look at the
        // same argument forever.
        ++i;
        break;
    }
  }
  return true;
}

// Covers the kDevice entries of kKnownOptions and repeats the defaults of Options by hand, so a
// change to either has to be made here too.
const char* options_help() {
  return "  --serial TEXT        serial number the device reports (default QV0001)\n"
         "  --interval H:M:S     interval the device starts with (default 0:0:0)\n"
         "  --reply TEXT         answer every read request with TEXT, byte for byte,\n"
         "                       whatever its length (empty: no answer bytes)\n"
         "  --chunks N,N,...     send each reply in pieces of these sizes; the rest\n"
         "                       goes in one piece\n"
         "  --chunk-pause MS     pause between reply pieces (default 20)\n"
         "  --silent             take requests, never answer\n"
         "  --others N           list N printer-class interfaces of another vendor\n"
         "                       (1234:5678) ahead of the device\n"
         "  --record FILE        append every byte the device receives to FILE\n"
         "  --vanish-after BYTES disappear, as if unplugged, after receiving BYTES\n"
         "  --zero-length        reads on the device node complete with zero bytes,\n"
         "                       endlessly; requests are still taken\n"
         "  --no-serial          report no serial number\n"
         "  --mode OCTAL         permissions of the device node\n"
         "  --reply-delay MS     send each reply MS milliseconds after its request\n"
         "                       (default 0; Linux only)\n"
         "  --devices N          serve N devices (1 to 64) under the one root, serials\n"
         "                       QV0001 to QV00NN, each on its own port and node with\n"
         "                       its own interval; --record FILE then records each\n"
         "                       device to FILE.SERIAL; not with --serial, --no-serial\n"
         "  --rate BYTES         take the host's bytes no faster than BYTES a second\n"
         "                       (a real device: about 1000000)\n"
         "  --help               show this text\n";
}

std::string numbered_serial(unsigned position) {
  // Room for "QV", the ten digits of the largest 32-bit number and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "QV%04u", position + 1);
  return text;
}

// A lone device keeps its serial and record file as given. With several, position 1 and --record
// log give QV0002 and log.QV0002, so the serial has to be set before the file name. `devices` is
// copied unchanged and still counts the whole set.
Options device_options(const Options& options, unsigned position) {
  Options one = options;
  one.position = position;
  if (options.devices > 1) {
    one.serial = numbered_serial(position);
    if (!options.record.empty()) one.record = options.record + "." + one.serial;
  }
  return one;
}

// The pieces are views into `reply`, so its bytes must outlive them. Ten bytes with sizes 4,4,4 go
// out as 4, 4 and 2; with the single size 3, as 3 and 7.
std::vector<std::string_view> reply_pieces(std::string_view reply, const Options& options) {
  std::vector<std::string_view> pieces;
  std::size_t sent = 0;
  for (const std::size_t piece : options.chunks) {
    if (sent >= reply.size()) break;
    pieces.push_back(reply.substr(sent, piece));
    // Adds what substr() really gave, which may be less than `piece`, so `sent` never passes the
    // end of the reply.
    sent += pieces.back().size();
  }
  if (sent < reply.size()) pieces.push_back(reply.substr(sent));
  return pieces;
}

}  // namespace qv::sim
