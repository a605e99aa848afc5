// How a simulated device is set up: the options of `quorvel-sim` and of the
// programs' built-in simulator, parsed in one place so both read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.h"

namespace qv::sim {

// How many devices one simulator may serve under one root: enough for a
// bench of devices, few enough that a typo cannot flood the tree.
inline constexpr unsigned kMaxDevices = 64;

struct Options {
  std::string serial = "QV0001";
  // --serial was given: it names one device, so it rules out --devices.
  bool serial_given = false;
  // Devices served under the one root, QV0001 to QV00NN when more than one.
  unsigned devices = 1;
  // Which of those devices these options describe, from 0; set by
  // device_options(), never by an option.
  unsigned position = 0;
  // The device takes the host's bytes no faster than this many a second;
  // none: as fast as they come.
  std::optional<std::uint64_t> rate;
  Interval interval;
  std::optional<std::string> reply;
  // Each reply goes out in pieces of these sizes, `chunk_pause_ms` apart; what
  // is left after the last size goes in one piece.
  std::vector<std::size_t> chunks;
  unsigned chunk_pause_ms = 20;
  bool silent = false;
  // Printer-class interfaces of another vendor listed ahead of the device.
  unsigned others = 0;
  // File that every received byte is appended to; empty for none.
  std::string record;
  // The device disappears once it has received this many bytes.
  std::optional<std::uint64_t> vanish_after;
  // Reads on the device node complete with zero bytes, endlessly.
  bool zero_length = false;
  // The device reports no serial number.
  bool no_serial = false;
  // Permission bits for the device node.
  std::optional<unsigned> mode;
  // Each reply goes out this long after the request that asked for it.
  unsigned reply_delay_ms = 0;
  // A slow device: it waits this long after the host connects and after
  // each take of the host's bytes before it reads again, so the host's
  // transfers stay in flight meanwhile. quorvel-sim only (--gadget on
  // Linux, the device pipe on Windows); none: no wait.
  std::optional<unsigned> read_pause_ms;
  // quorvel-sim on Linux only: the printer gadget's node to serve instead
  // of a fake tree (--gadget), and the gadget's UDC file in configfs (--udc),
  // an empty line written into which unplugs the device.
  std::string gadget;
  std::string udc;
  // quorvel-sim on Windows only, for tests of paths that only a pipe of a
  // certain kind shows: serve the device pipe as \\.\pipe\<pipe_name>
  // instead of ROOT-lpN (the name a real interface path plus \PIPE01
  // resolves to, once the interface is linked to the named-pipe device),
  // and with buffers of `pipe_buffer` bytes both ways (0: the usual ones;
  // with 1, a client's write of more than a byte stays pending until the
  // device reads).
  std::string pipe_name;
  unsigned pipe_buffer = 0;
  bool help = false;
};

// Which options a parser takes: the simulated device's own, which the
// programs' --simulate takes too, or those and quorvel-sim's options for its
// transport on this system (--gadget, --udc and --read-pause on Linux;
// --pipe-name, --pipe-buffer and --read-pause on Windows).
enum class OptionSet { kDevice, kSimProgram };

enum class OptionMatch {
  kTaken,    // the option (and its value) was consumed
  kNotMine,  // not a simulator option; nothing consumed
  kError,    // a simulator option with a bad or missing value
};

// Looks at args[*index]; when it is a simulator option, stores it in
// `options` and moves *index past it and its value. Values come as the next
// argument or after '=' ("--serial X" or "--serial=X"). For programs that mix
// the simulator's options with their own.
OptionMatch parse_option(const std::vector<std::string>& args, std::size_t* index, Options* options,
                         std::string* error, OptionSet set = OptionSet::kDevice);

// --simulate and the simulated device's options, as the dialog program and
// the command line take them among options of their own.
struct SimulateRequest {
  bool simulate = false;       // --simulate was given
  bool options_given = false;  // ... and some of the device's options
  Options options;

  // Takes args[*index] when it is --simulate or one of the device's options,
  // leaving *index at the last argument it used (its value, if apart).
  OptionMatch take(const std::vector<std::string>& args, std::size_t* index, std::string* error);
  // Once every argument is taken: what is wrong with the request as a
  // whole (device options without --simulate), or empty.
  std::string error() const;
};

// Parses a whole argument list. Arguments not starting with "--" go to
// `positional`; with `positional` null they are errors, as is any unknown
// option. On error `error` says what is wrong, naming the option.
bool parse_options(const std::vector<std::string>& args, Options* options,
                   std::vector<std::string>* positional, std::string* error,
                   OptionSet set = OptionSet::kDevice);

// The options of device `position` of `options.devices`: with more than one,
// its serial is QV0001 for the first, QV0002 for the next and so on, and it
// records to FILE.SERIAL, so each device's bytes stay apart.
Options device_options(const Options& options, unsigned position);

// One `Device` for each of `options.devices`, made with device_options():
// the devices a set serves under one root.
template <typename Device>
std::vector<std::unique_ptr<Device>> make_devices(const Options& options) {
  std::vector<std::unique_ptr<Device>> devices;
  for (unsigned position = 0; position < options.devices; ++position) {
    devices.push_back(std::make_unique<Device>(device_options(options, position)));
  }
  return devices;
}

// The serial the device at `position` reports when several are served.
std::string numbered_serial(unsigned position);

// One line per option, for usage texts.
const char* options_help();

// The pieces a reply goes out in: one of each size in `chunks` while bytes
// remain, then the rest in one. Every transport writes them in this order,
// `chunk_pause_ms` apart. An empty reply has none.
std::vector<std::string_view> reply_pieces(std::string_view reply, const Options& options);

}  // namespace qv::sim
