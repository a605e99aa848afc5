// What the command line asks for: its options and its command, checked
// before anything touches a device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_form.h"
#include "sim/options.h"

namespace qv::cli {

struct Invocation {
  bool trace = false;
  bool json = false;
  bool all_devices = false;                   // --device all
  std::optional<unsigned long> wait_seconds;  // --wait; 0: no end
  sim::SimulateRequest simulated;             // --simulate and its device's options
  std::optional<std::string> repeat;
  std::optional<std::string> device;  // --device, not "all"
  std::vector<std::string> args;      // the command and its values
  // The station's ledger (--ledger, else QUORVEL_LEDGER) and who writes it.
  std::optional<std::string> ledger;
  std::optional<std::string> station;
  std::optional<std::string> operator_name;
  bool verify_write = true;  // --no-verify turns a write's check off
  // history's own.
  std::optional<std::string> since;  // --since, as the ledger's times compare
  bool csv = false;
  bool verify_chain = false;  // history --verify

  bool history() const { return !args.empty() && args[0] == "history"; }

  bool watch() const { return !args.empty() && args[0] == "watch"; }
  // The command run on each device: read, write or send (also under watch),
  // or list.
  const std::string& command() const { return watch() ? args[1] : args[0]; }
  // Several devices at once, each on a thread of its own: --device all or
  // watch.
  bool fans_out() const {
    return watch() || (all_devices && command() != "list" && command() != "history");
  }
};

// Takes the options out of the command line. An exit code when the program
// is done already: help, version, or a usage error.
std::optional<int> read_options(const std::vector<std::string>& all, Invocation* in);

// Checks the command and its values and puts them into the form; a usage
// error's exit code when they do not fit.
std::optional<int> read_command(const Invocation& in, CliForm* form);

// Prints a usage error (what is wrong, and where to read more) and gives its
// exit code.
int usage_error(const std::string& what);

// The device chosen with --device, else QUORVEL_DEVICE; none for the first
// (or, for --device all and watch, every one).
std::optional<std::string> chosen_selector(const Invocation& in);

}  // namespace qv::cli
