// quorvel: the "Quorvel (USB)" dialog. --simulate attaches a simulated device
// inside the process so every command works with no hardware.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_ledger.h"
#include "framework/application.h"
#include "framework/message_box.h"
#include "quorvel_version.h"
#include "sim/device_backend.h"
#include "sim/options.h"
#include "usb/discovery.h"
#include "usb/listed_device.h"

namespace {

// Exit status for a bad command line. main returns 1 when the simulated device does not start and
// 3 when the ledger does not open.
constexpr int kUsage = 2;

std::string help_text() {
  return std::string(
             "usage: quorvel [--device DEVICE] [--simulate [SIMULATOR OPTIONS]] [TOOLKIT OPTIONS]\n"
             "\n"
             "Opens the \"Quorvel (USB)\" dialog for the device of vendor 0525, product a701.\n"
             "\n"
             "options:\n"
             "  --device DEVICE  the device to use among several: its serial number, its\n"
             "               node (Linux) or its interface path, as quorvel-cli list shows\n"
             "               them (default: the environment variable QUORVEL_DEVICE, else\n"
             "               the first that opens)\n"
             "  --simulate   run against a built-in simulated device (its options below)\n"
             "  --ledger FILE    record every Read, Write and Send Data in the station's\n"
             "               ledger FILE (default: the environment variable QUORVEL_LEDGER)\n"
             "  --station NAME, --operator NAME  who the ledger names (default: the host\n"
             "               and login name)\n"
             "  --help       show this help and exit\n"
             "  --version    show the version and exit\n") +
         qv::fw::toolkit_options_help() + "\nwith --simulate, the simulated device takes:\n" +
         qv::sim::options_help();
}

// "--device VALUE" or "--device=VALUE" at args[*i]; true when it is, with
// the value taken (empty when missing).
bool take_device(const std::vector<std::string>& args, std::size_t* i, std::string* value) {
  // Bound before *i can move, so it keeps naming the option itself.
  const std::string& arg = args[*i];
  if (arg.rfind("--device=", 0) == 0) {
    *value = arg.substr(9);
    return true;
  }
  if (arg != "--device") return false;
  // Leaves *i on the value, and the caller's own ++i then steps past it: with "--device", "A1" at
  // 0 and 1, *i becomes 1 and the next pass starts at 2.
  if (*i + 1 < args.size()) *value = args[++*i];
  return true;
}

// "--NAME VALUE" or "--NAME=VALUE" at args[*i], as take_device.
bool take_value(const std::vector<std::string>& args, std::size_t* i, const std::string& name,
                std::optional<std::string>* value) {
  const std::string& arg = args[*i];
  // The "=" is part of the match, so "--stationary=x" is not taken for "--station";
  // "--station=lab" yields "lab".
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  // Only the exact word matches; anything longer is left to the later branches. A missing value
  // becomes an empty string in a set optional, which main rejects.
  if (arg != name) return false;
  *value = *i + 1 < args.size() ? args[++*i] : std::string();
  return true;
}

// Returns the exit status so that main can report and leave in one statement.
int usage_error(const std::string& what) {
  qv::fw::ShowProgramMessage("quorvel: " + what + "\nTry 'quorvel --help'.\n",
                             qv::fw::ProgramMessage::kError);
  return kUsage;
}

}  // namespace

// Works in a fixed order: read the whole command line, open the ledger, install the device
// backend, settle the device, then hand over to the toolkit. A failure at any step returns before
// the dialog appears.
int main(int argc, char** argv) {
  qv::sim::SimulateRequest simulated;  // --simulate and its device's options
  // --device, else QUORVEL_DEVICE.
  std::string chosen = qv::usb::device_named_in_environment();
  // Unset means the option was not given, which is what lets the environment variable step in
  // later.
  std::optional<std::string> ledger;  // --ledger, else QUORVEL_LEDGER
  std::optional<std::string> station;
  std::optional<std::string> operator_name;
  // Leaves out the program name, so all[i] is argv[i + 1].
  const std::vector<std::string> all(argv + 1, argv + argc);
  // Holds argv's own pointers, not copies: the program name first, then just the words the toolkit
  // is to see.
  std::vector<char*> args{argv[0]};
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& arg = all[i];
    // Answered as soon as it is reached: a mistake earlier on the line is reported instead, one
    // after it is never looked at.
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      qv::fw::ShowProgramMessage(help_text(), qv::fw::ProgramMessage::kInformation);
      return 0;
    } else if (arg == "--version") {
      qv::fw::ShowProgramMessage(
          std::string("quorvel ") + QUORVEL_VERSION + "\n" + QUORVEL_LICENCE_NOTICE,
          qv::fw::ProgramMessage::kInformation);
      return 0;
    } else if (take_device(all, &i, &chosen)) {
      if (chosen.empty()) return usage_error("--device needs a serial number, a node or a path");
      if (chosen == "all")
        return usage_error(
            "the dialog drives one device: --device all is "
            "quorvel-cli's");
    } else if (take_value(all, &i, "--ledger", &ledger)) {
      if (ledger->empty()) return usage_error("--ledger needs a file");
    } else if (take_value(all, &i, "--station", &station)) {
      if (station->empty()) return usage_error("--station needs a name");
    } else if (take_value(all, &i, "--operator", &operator_name)) {
      if (operator_name->empty()) return usage_error("--operator needs a name");
    } else if (arg.rfind("--", 0) == 0) {
      // Each remaining word that starts with two dashes is offered to the simulator's parser, with
      // or without --simulate, so toolkit options are recognised below only in their other
      // spellings.
      std::string error;
      switch (simulated.take(all, &i, &error)) {
        case qv::sim::OptionMatch::kTaken:
          break;
        case qv::sim::OptionMatch::kError:
          return usage_error(error);
        case qv::sim::OptionMatch::kNotMine:
          return usage_error("unknown option '" + arg + "'");
      }
    } else if (const std::size_t words = qv::fw::toolkit_option_words(all, i); words > 0) {
      // The toolkit's own, handed on whole; it takes them out of the list.
      for (std::size_t k = 0; k < words; ++k) args.push_back(argv[i + 1 + k]);
      // The loop's ++i covers the last word: two words at i = 4 leave i at 5, and the next pass
      // starts at 6.
      i += words - 1;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" fails the length test above and is reported as an unexpected argument instead.
      return usage_error("unknown option '" + arg + "'");
    } else {
      return usage_error("unexpected argument '" + arg + "'");
    }
  }
  // Asked once all words are read and before the ledger is opened, so a bad simulator request does
  // not get as far as the ledger file.
  if (const std::string error = simulated.error(); !error.empty()) return usage_error(error);
  if (!ledger) {
    const char* named = std::getenv("QUORVEL_LEDGER");
    // An empty variable counts as unset, whereas an empty --ledger value was already refused as an
    // error.
    if (named != nullptr && *named != '\0') ledger = std::string(named);
  }
  // A station that cannot record what it does does nothing.
  if (ledger) {
    std::string error;
    std::unique_ptr<qv::station::Ledger> opened = qv::station::Ledger::open(
        *ledger, qv::station::default_identity(station, operator_name), &error);
    if (!opened) {
      qv::fw::ShowProgramMessage("quorvel: " + error + "\n", qv::fw::ProgramMessage::kError);
      return 3;
    }
    // Has to happen before the dialog runs: its thread procedures test dialog_ledger() at each
    // click to choose between the recorded and the plain worker.
    qv::app::set_dialog_ledger(std::move(opened));
  }

  std::string error;
  // Installed before the device listing below, and kept in a local of main so that it lives until
  // the dialog has ended.
  const std::optional<qv::sim::ProgramBackend> backend =
      qv::sim::install_program_backend(simulated, &error);
  if (!backend) {
    qv::fw::ShowProgramMessage("quorvel: the simulated device did not start: " + error + "\n",
                               qv::fw::ProgramMessage::kError);
    return 1;
  }
  if (!chosen.empty()) {
    // Devices are listed here only when one was named, by option or environment. A name that fits
    // several ends the program with the usage status rather than picking one.
    const std::string ambiguous = qv::usb::ambiguity(chosen, qv::usb::list_devices());
    if (!ambiguous.empty()) return usage_error(ambiguous);
    qv::usb::set_device_selector(chosen);
  }

  // Counted before the closing null is added, as argv requires: the program name and two toolkit
  // words give a count of 3 and four entries.
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  // The toolkit takes its own options (-platform, ...) out of the list.
  return qv::fw::AfxWinMain(count, args.data());
}
