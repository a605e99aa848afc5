// quorvel-cli: the dialog's operations from a shell, through the same
// transfer procedures.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_form.h"
#include "cli/failure_cause.h"
#include "ops/data_sender.h"
#include "ops/interval_transfer.h"
#include "platform/console.h"
#include "platform/os.h"
#include "quorvel_version.h"
#include "sim/builtin_device.h"
#include "trace/debug_trace.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace {

using qv::cli::CliForm;

enum ExitCode { kOk = 0, kDeviceFailed = 1, kUsage = 2, kFileFailed = 3 };

constexpr char kUsageText[] =
    "usage: quorvel-cli [--simulate] [--trace] COMMAND\n"
    "\n"
    "commands:\n"
    "  list                          printer-class interfaces present; * marks the one used\n"
    "  read                          print the device's interval as: HOURS MINUTES SECONDS\n"
    "  write HOURS MINUTES [SECONDS] set the device's interval (SECONDS defaults to 0)\n"
    "  send FILE [--repeat N]        send the file's first 1,048,576 bytes N times (1-1000)\n"
    "\n"
    "options:\n"
    "  --simulate   run against a built-in simulated device (its options below)\n"
    "  --trace      write the trace lines to standard error\n"
    "  --help, --version\n"
    "\n"
    "exit codes: 0 success, 1 device not found or transfer failed, 2 usage, 3 file not opened\n";

// Trace lines on standard error, one whole line per write, and also on the
// debugger output channel where that is somewhere else, so a debug-output
// viewer sees what the dialog program would show it.
void console_trace(const char* line) {
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  std::string out(line, n);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (!qv::os::debug_output_is_stderr()) qv::os::backend().debug_output(line);
}

int usage_error(const char* what) {
  std::fprintf(stderr, "quorvel-cli: %s\n%s", what, kUsageText);
  return kUsage;
}

int device_error(const std::string& message, qv::os::ErrorCode code) {
  std::fprintf(stderr, "%s (%s)\n", message.c_str(), qv::cli::device_failure_cause(code).c_str());
  return kDeviceFailed;
}

int run_list() {
  qv::os::Backend& sys = qv::os::backend();
  // The interface the system would take, found the way every request finds it.
  char chosen[qv::usb::kPathBufferSize] = "";
  const bool found = qv::usb::GetUsbDeviceFileName(chosen);

  qv::os::Handle set = sys.get_class_devs(qv::usb::kPrinterInterfaceClass,
                                          qv::os::kDigcfPresent | qv::os::kDigcfDeviceInterface);
  if (qv::os::is_valid(set)) {
    std::vector<unsigned char> storage;
    for (std::uint32_t index = 0;; ++index) {
      qv::os::DeviceInterfaceData data;
      if (!sys.enum_device_interfaces(set, qv::usb::kPrinterInterfaceClass, index, &data)) {
        if (sys.last_error() == qv::os::kErrorNoMoreItems) break;
        continue;
      }
      std::uint32_t required = 0;
      sys.get_device_interface_detail(set, &data, nullptr, 0, &required);
      if (required < sizeof(qv::os::DeviceInterfaceDetail)) continue;
      storage.assign(required, 0);
      auto* detail = reinterpret_cast<qv::os::DeviceInterfaceDetail*>(storage.data());
      detail->size = sizeof(qv::os::DeviceInterfaceDetail);
      if (!sys.get_device_interface_detail(set, &data, detail, required, nullptr)) continue;
      const std::string path(detail->device_path,
                             strnlen(detail->device_path, required - sizeof(std::uint32_t)));
      const bool taken = found && path == chosen;
      std::printf("%s %s  %s\n", taken ? "*" : " ", path.c_str(),
                  sys.interface_location(path.c_str()).c_str());
    }
    sys.destroy_device_info_list(set);
  }
  if (!found) {
    qv::usb::DiscoveryOutcome outcome = qv::usb::last_discovery_outcome();
    return device_error("USB not connected.", outcome.matched && outcome.open_error != 0
                                                  ? outcome.open_error
                                                  : qv::os::kErrorNoMoreItems);
  }
  return kOk;
}

int run_interval(CliForm& form, qv::ops::TransferDirection direction) {
  if (qv::ops::Quorvel_Thread(form, direction) == 0) {
    return device_error("USB not connected.", qv::usb::usb_channel().last_failure());
  }
  if (direction == qv::ops::TransferDirection::Read) {
    std::printf("%s %s %s\n", form.hours.c_str(), form.minutes.c_str(), form.seconds.c_str());
  }
  return kOk;
}

int run_send(CliForm& form) {
  qv::ops::Send_Thread(form);
  form.finish_progress();
  if (form.message().empty()) return kOk;
  if (form.message() == "USB not connected.") {
    return device_error(form.message(), qv::usb::usb_channel().last_failure());
  }
  std::fprintf(stderr, "%s (%s)\n", form.message().c_str(),
               qv::cli::file_failure_cause(form.message_error()).c_str());
  return kFileFailed;
}

}  // namespace

int main(int argc, char** argv) {
  bool simulate = false;
  bool trace = false;
  bool sim_options_given = false;
  qv::sim::Options sim_options;
  const std::vector<std::string> all(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& arg = all[i];
    if (arg == "--simulate") {
      simulate = true;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsageText, stdout);
      std::printf("\nwith --simulate, the simulated device takes:\n%s", qv::sim::options_help());
      return kOk;
    } else if (arg == "--version") {
      std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
      return kOk;
    } else if (arg != "--repeat" && arg.rfind("--", 0) == 0) {
      std::string error;
      std::size_t at = i;
      switch (qv::sim::parse_option(all, &at, &sim_options, &error)) {
        case qv::sim::OptionMatch::kTaken:
          sim_options_given = true;
          i = at - 1;
          break;
        case qv::sim::OptionMatch::kError:
          return usage_error(error.c_str());
        case qv::sim::OptionMatch::kNotMine:
          return usage_error(("unknown option: " + arg).c_str());
      }
    } else {
      args.push_back(arg);
      // --repeat's value is the send command's, whatever it looks like.
      if (arg == "--repeat" && i + 1 < all.size()) args.push_back(all[++i]);
    }
  }
  if (sim_options_given && !simulate) {
    return usage_error("simulated-device options need --simulate");
  }
  if (args.empty()) return usage_error("no command given");

  const std::string command = args[0];
  CliForm form(qv::os::stdout_is_terminal());
  if (command == "list" || command == "read") {
    if (args.size() != 1) return usage_error("too many arguments");
  } else if (command == "write") {
    if (args.size() < 3 || args.size() > 4)
      return usage_error("write takes HOURS MINUTES [SECONDS]");
    form.hours = args[1];
    form.minutes = args[2];
    form.seconds = args.size() == 4 ? args[3] : "0";
  } else if (command == "send") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--repeat") {
        if (i + 1 >= rest.size()) return usage_error("--repeat needs a count");
        form.repeat = rest[i + 1];
        rest.erase(rest.begin() + static_cast<long>(i), rest.begin() + static_cast<long>(i) + 2);
        --i;
      }
    }
    if (rest.size() != 1) return usage_error("send takes one FILE");
    form.path = rest[0];
    // The rate shown with the progress counts what one repetition carries.
    std::error_code ec;
    const auto size = std::filesystem::file_size(form.path, ec);
    if (!ec) form.set_block_size(std::min<std::uint64_t>(size, qv::ops::kSendBufferSize));
  } else {
    return usage_error(("unknown command: " + command).c_str());
  }

  qv::set_trace_sink(trace ? &console_trace : &qv::discard_trace);

  std::unique_ptr<qv::sim::BuiltinDevice> device;
  if (simulate) {
    std::string error;
    device = qv::sim::start_builtin_device(sim_options, &error);
    if (!device) {
      std::fprintf(stderr, "quorvel-cli: the simulated device did not start: %s\n", error.c_str());
      return kDeviceFailed;
    }
  }

  if (command == "list") return run_list();
  if (command == "read") return run_interval(form, qv::ops::TransferDirection::Read);
  if (command == "write") return run_interval(form, qv::ops::TransferDirection::Write);
  return run_send(form);
}
