#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/exit_codes.h"
#include "ops/data_sender.h"
#include "platform/file_reading.h"
#include "quorvel_version.h"
#include "usb/listed_device.h"

namespace qv::cli {
namespace {

// The send's repeat limits, as the usage text and the messages write them.
std::string repeat_limits(const char* between) {
  return std::to_string(ops::kMinRepeat) + between + std::to_string(ops::kMaxRepeat);
}

std::string usage_text() {
  return "usage: quorvel-cli [OPTIONS] COMMAND\n"
         "\n"
         "commands:\n"
         "  list                          the devices of vendor 0525, product a701: serial,\n"
         "                                node, interface path; * marks the one commands take\n"
         "  read                          print the device's interval as: HOURS MINUTES SECONDS\n"
         "  write HOURS MINUTES [SECONDS] set the device's interval (SECONDS defaults to 0)\n"
         "                                and read it back: all three values must match\n"
         "  send FILE [--repeat N]        send the file's first 1,048,576 bytes N times (" +
         repeat_limits("-") + ")\n" +
         "                                (FILE - is standard input)\n"
         "  watch COMMAND [ARGS]          run read, write or send on each device as it is\n"
         "                                plugged in, one line each, until Ctrl-C\n"
         "  history                       the ledger's actions, one line each, start and\n"
         "                                end paired (--device, --since, --json, --csv);\n"
         "                                --verify checks every record and the chain\n"
         "\n"
         "options:\n"
         "  --device DEVICE  the device to use among several: its serial number, its\n"
         "                   port (1-2.3), its node (Linux) or its interface path\n"
         "                   (default: the environment variable QUORVEL_DEVICE, else the first);\n"
         "                   'all': read, write or send on every device at once, one line each\n"
         "  --json           JSON Lines on standard output: one object per device and result\n"
         "  --wait SECONDS   first wait up to SECONDS for the device (any, with none chosen)\n"
         "                   to be attached and free; 0 waits without end (Ctrl-C ends it)\n"
         "  --simulate       run against a built-in simulated device (its options below)\n"
         "  --trace          write the trace lines to standard error\n"
         "  --ledger FILE    record every read, write and send in FILE (JSON Lines, appended,\n"
         "                   never rewritten; default: the environment variable QUORVEL_LEDGER)\n"
         "  --station NAME   the station the ledger names (default: the host name)\n"
         "  --operator NAME  the operator the ledger names (default: the login name)\n"
         "  --no-verify      write without reading the interval back\n"
         "  --since TIME     history: actions from TIME on (UTC: 2026-12-18, 2026-12-18T14:03)\n"
         "  --csv            history: CSV with a header row, for a spreadsheet\n"
         "  --verify         history: check every line parses and the chain holds; print the\n"
         "                   record count and the last record's hash\n"
         "  --               end of options: what follows is a command and its values\n"
         "  --help, --version\n"
         "\n"
         "Numbers after write may be negative (write -- -1 0 0 or write 1 -1).\n"
         "\n"
         "Devices that share a serial number, or have none, go by their USB port\n"
         "instead (such as 1-2.1) in list and in every line; a serial they share\n"
         "names several devices, which is a usage error: choose one by its node or\n"
         "interface path.\n"
         "\n"
         "watch acts once per plug: a device plugged in, or unplugged and plugged in\n"
         "again. Its driver coming or going is not a plug. A device that refuses to\n"
         "open just after its plug is tried again for up to 5 s.\n"
         "\n"
         "With --device all or watch, Ctrl-C or SIGTERM cancels every transfer under\n"
         "way, prints each device's line (a send cut off says how far it got:\n"
         "\"Cancelled after n / N.\") and ends within 2 s; a second Ctrl-C ends at once.\n"
         "\n"
         "exit codes:\n"
         "  0  success (watch: ended with nothing cut off)\n"
         "  1  the device is missing, busy, not permitted, or the transfer failed; a write\n"
         "     read back a different interval; an end record could not be written;\n"
         "     history --verify: a line does not parse or the chain is broken\n"
         "     (with --device all: any device failed; the last line on standard error\n"
         "     says how many; watch: a transfer was cut off when it was stopped)\n"
         "  2  usage error\n"
         "  3  the file could not be opened or read, or is empty; the ledger could not\n"
         "     be opened or written (nothing was done)\n"
         "  130  --device all stopped by Ctrl-C with a device cut off (128 + the\n"
         "       signal's number)\n"
         "  141  output went into a closed pipe (the run was stopped)\n";
}

// Negative numbers are values (write's seconds may be -1), not options.
bool looks_like_option(const std::string& arg) {
  // A lone "-" is a value too. "-1" is kept for write, while "-h" and "--" go on to the option
  // tests.
  if (arg.size() < 2 || arg[0] != '-') return false;
  return !(arg[1] >= '0' && arg[1] <= '9');
}

// Signs, blanks and an empty text fail here. The number conversions below would take "+5" or " 5"
// and throw on an empty text, so this test has to come before them.
bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole decimal count within the send's limits, nothing else.
bool parse_repeat(const std::string& text, std::string* out) {
  // The length is bounded before the conversion, so an endless run of digits is turned down
  // instead of making std::stoi throw. Leading zeros count towards the length; those that pass are
  // dropped when the number is written back as text.
  if (!all_digits(text) || text.size() > std::to_string(ops::kMaxRepeat).size()) return false;
  const int value = std::stoi(text);
  if (value < ops::kMinRepeat || value > ops::kMaxRepeat) return false;
  *out = std::to_string(value);
  return true;
}

// A whole decimal number of seconds, at most a year.
bool parse_seconds(const std::string& text, std::optional<unsigned long>* out) {
  // Eight digits make at most 99999999, which fits even a 32-bit unsigned long, so std::stoul has
  // nothing to throw about.
  if (!all_digits(text) || text.size() > 8) return false;
  const unsigned long value = std::stoul(text);
  // 366 days are 31622400 seconds: that number still passes, 31622401 does not.
  if (value > 366ul * 24 * 3600) return false;
  *out = value;
  return true;
}

// A time as the ledger writes it, cut anywhere after the day and without
// the Z: 2026-12-18, 2026-12-18T14:03, 2026-12-18T14:03:07.512Z. Times then
// compare as text.
bool parse_since(std::string text, std::string* out) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd.ddd";
  const std::size_t shape_length = sizeof kShape - 1;
  if (text.size() < 10 || text.size() > shape_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  // Only whole fields: a day, hours and minutes, seconds, milliseconds.
  const std::size_t n = text.size();
  if (n != 10 && n != 16 && n != 19 && n != 23) return false;
  *out = text;
  return true;
}

// "--name VALUE" or "--name=VALUE"; true when args[*i] is that option, with
// the value taken (or *missing set).
bool take_value(const std::vector<std::string>& args, std::size_t* i, const char* name,
                std::string* value, bool* missing) {
  const std::string& arg = args[*i];
  const std::string with_equals = std::string(name) + "=";
  // The "=" belongs to the prefix, so "--repeat=3" gives "3" while "--repeats=3" is no match.
  // "--repeat=" matches with an empty value and does not set *missing.
  if (arg.rfind(with_equals, 0) == 0) {
    *value = arg.substr(with_equals.size());
    return true;
  }
  if (arg != name) return false;
  // The name matched but nothing follows it. The result is still true, so the caller can say which
  // value is missing instead of calling the option unknown. When a word does follow, it is taken
  // even if it looks like an option, and *i moves onto it so the caller's loop steps past it.
  if (*i + 1 >= args.size()) {
    *missing = true;
    return true;
  }
  *value = args[++*i];
  return true;
}

}  // namespace

int usage_error(const std::string& what) {
  std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help'.\n", what.c_str());
  return kUsage;
}

std::optional<int> read_options(const std::vector<std::string>& all, Invocation* in) {
  bool options_ended = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& arg = all[i];
    if (options_ended || !looks_like_option(arg)) {
      in->args.push_back(arg);
      continue;
    }
    std::string value;
    bool missing = false;
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--trace") {
      in->trace = true;
    } else if (arg == "--json") {
      in->json = true;
    } else if (arg == "--no-verify") {
      in->verify_write = false;
    } else if (arg == "--csv") {
      in->csv = true;
    } else if (arg == "--verify") {
      in->verify_chain = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text().c_str(), stdout);
      std::printf("\nwith --simulate, the simulated device takes:\n%s", sim::options_help());
      return kOk;
    } else if (arg == "--version") {
      std::printf("quorvel-cli %s\n%s", QUORVEL_VERSION, QUORVEL_LICENCE_NOTICE);
      return kOk;
    } else if (take_value(all, &i, "--repeat", &value, &missing)) {
      if (missing) return usage_error("--repeat needs a count from " + repeat_limits(" to "));
      std::string count;
      if (!parse_repeat(value, &count)) {
        return usage_error("--repeat takes a count from " + repeat_limits(" to ") + ", not '" +
                           value + "'");
      }
      in->repeat = count;
    } else if (take_value(all, &i, "--wait", &value, &missing)) {
      if (missing) return usage_error("--wait needs a number of seconds (0: no end)");
      if (!parse_seconds(value, &in->wait_seconds)) {
        return usage_error("--wait takes a whole number of seconds (0: no end), not '" + value +
                           "'");
      }
    } else if (take_value(all, &i, "--ledger", &value, &missing)) {
      if (missing || value.empty()) return usage_error("--ledger needs a file");
      in->ledger = value;
    } else if (take_value(all, &i, "--station", &value, &missing)) {
      if (missing || value.empty()) return usage_error("--station needs a name");
      in->station = value;
    } else if (take_value(all, &i, "--operator", &value, &missing)) {
      if (missing || value.empty()) return usage_error("--operator needs a name");
      in->operator_name = value;
    } else if (take_value(all, &i, "--since", &value, &missing)) {
      if (missing) return usage_error("--since needs a time (UTC: 2026-12-18T14:03)");
      std::string since;
      if (!parse_since(value, &since)) {
        return usage_error(
            "--since takes a UTC time such as 2026-12-18 or 2026-12-18T14:03, not '" + value + "'");
      }
      in->since = since;
    } else if (take_value(all, &i, "--device", &value, &missing)) {
      if (missing || value.empty()) {
        return usage_error("--device needs a serial number, a node or an interface path");
      }
      if (value == "all") {
        in->all_devices = true;
      } else {
        in->device = value;
      }
    } else if (arg.rfind("--", 0) == 0) {
      std::string error;
      switch (in->simulated.take(all, &i, &error)) {
        case sim::OptionMatch::kTaken:
          break;
        case sim::OptionMatch::kError:
          return usage_error(error);
        case sim::OptionMatch::kNotMine:
          return usage_error("unknown option '" + arg + "'");
      }
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (const std::string error = in->simulated.error(); !error.empty()) return usage_error(error);
  if (in->args.empty()) {
    return usage_error("no command given (list, read, write, send, watch or history)");
  }
  if (!in->ledger) {
    const char* ledger = std::getenv("QUORVEL_LEDGER");
    if (ledger != nullptr && *ledger != '\0') in->ledger = std::string(ledger);
  }
  return std::nullopt;
}

std::optional<int> read_command(const Invocation& in, CliForm* form) {
  std::vector<std::string> args = in.args;
  if (args[0] == "watch") {
    // watch COMMAND [ARGS]: the command is checked as if given alone.
    if (args.size() < 2) return usage_error("watch takes a command: read, write or send");
    if (args[1] == "list" || args[1] == "watch") {
      return usage_error("watch runs read, write or send, not " + args[1]);
    }
    args.erase(args.begin());
  }
  const std::string& command = args[0];
  if (in.repeat && command != "send") return usage_error("--repeat goes with send");
  if (!in.verify_write && command != "write") return usage_error("--no-verify goes with write");
  if (command != "history") {
    if (in.since) return usage_error("--since goes with history");
    if (in.csv) return usage_error("--csv goes with history");
    if (in.verify_chain) return usage_error("--verify goes with history");
  }
  if (command == "history") {
    if (in.watch()) return usage_error("watch runs read, write or send, not history");
    if (args.size() != 1) return usage_error("history takes no arguments");
    if (!in.ledger) return usage_error("history needs a ledger: --ledger FILE or QUORVEL_LEDGER");
    if (in.all_devices) return usage_error("history takes one device's id, not all");
    if (in.json && in.csv) return usage_error("--json and --csv: choose one");
    if (in.verify_chain && (in.device || in.since || in.json || in.csv)) {
      return usage_error(
          "--verify checks the whole ledger: not with --device, --since, --json or --csv");
    }
    return std::nullopt;
  }
  if (command == "list" || command == "read") {
    if (args.size() != 1) return usage_error(command + " takes no arguments");
  } else if (command == "write") {
    if (args.size() < 3 || args.size() > 4) {
      return usage_error("write takes HOURS MINUTES [SECONDS]");
    }
    form->hours = args[1];
    form->minutes = args[2];
    form->seconds = args.size() == 4 ? args[3] : "0";
  } else if (command == "send") {
    if (args.size() != 2) return usage_error("send takes one FILE");
    // "-": standard input, by the name the system opens it by, or the
    // platform's stand-in where it has none.
    form->path = args[1] == "-" ? os::standard_input_name() : args[1];
    if (in.repeat) form->repeat = *in.repeat;
    // The rate shown with the progress counts what one repetition carries.
    // (The path is UTF-8: on Windows a plain std::string would be read in
    // the ANSI code page and miss a name such as "bíg.bin".)
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(form->path), ec);
    if (!ec) form->set_block_size(std::min<std::uint64_t>(size, ops::kSendBufferSize));
  } else {
    return usage_error("unknown command '" + command + "'");
  }
  return std::nullopt;
}

std::optional<std::string> chosen_selector(const Invocation& in) {
  if (in.device) return in.device;
  std::string named = usb::device_named_in_environment();
  if (named.empty()) return std::nullopt;
  return named;
}

}  // namespace qv::cli
