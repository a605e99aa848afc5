// quorvel-cli: the dialog's operations from a shell, through the same
// transfer procedures.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_form.h"
#include "cli/closed_output.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/fanout.h"
#include "cli/history.h"
#include "cli/options.h"
#include "cli/recorded_action.h"
#include "cli/results_writer.h"
#include "cli/trace_output.h"
#include "platform/console.h"
#include "platform/service.h"
#include "platform/stop_signals.h"
#include "sim/device_backend.h"
#include "station/ledger.h"
#include "trace/debug_trace.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace {

using qv::cli::CliForm;
using qv::cli::Invocation;

// The device a request will take, found quietly the way the request finds
// it; none when there is none (the request itself then says why).
std::optional<qv::usb::ListedDevice> chosen_device() {
  char path[qv::usb::kPathBufferSize] = "";
  if (!qv::usb::GetUsbDeviceFileName(path)) return std::nullopt;
  return qv::usb::describe_interface(path);
}

// Sets up the device (the chosen one, or a built-in simulated one) and the
// trace, then runs the command.
int run(const Invocation& in, CliForm& form) {
  if (in.history()) return qv::cli::run_history(in);
  // The ledger opens before anything else happens: a station that cannot
  // record what it does does nothing.
  std::unique_ptr<qv::station::Ledger> ledger;
  if (in.ledger && in.command() != "list") {
    std::string error;
    ledger = qv::station::Ledger::open(*in.ledger, in.station, in.operator_name, &error);
    if (!ledger) {
      std::fprintf(stderr, "quorvel-cli: %s: nothing done\n", error.c_str());
      return qv::cli::kFileFailed;
    }
  }
  const std::optional<std::string> selector = qv::cli::chosen_selector(in);
  if (selector && !in.fans_out() && !in.all_devices) qv::usb::set_device_selector(*selector);

  // Several devices at once stop on Ctrl-C in one place: taken before any
  // thread starts (the built-in device's too), so every thread leaves it
  // to the one that waits for it.
  std::unique_ptr<qv::os::StopSignals> signals;
  if (in.fans_out()) {
    signals = std::make_unique<qv::os::StopSignals>();
    std::string error;
    if (!signals->take(&error)) {
      std::fprintf(stderr, "quorvel-cli: %s\n", error.c_str());
      return qv::cli::kDeviceFailed;
    }
  }

  // Quiet until the command runs: finding the device for --json traces
  // nothing the command would not.
  qv::set_trace_sink(&qv::discard_trace);

  std::string error;
  const std::optional<qv::sim::ProgramBackend> backend =
      qv::sim::install_program_backend(in.simulated, &error);
  if (!backend) {
    std::fprintf(stderr, "quorvel-cli: the simulated device did not start: %s\n", error.c_str());
    return qv::cli::kDeviceFailed;
  }

  // Each device's run keeps its own trace lines (--trace) and prints them.
  if (in.fans_out()) {
    qv::cli::on_output_closed([&signals] { signals->request_from_inside(); });
    const int code = qv::cli::run_fanned_out(in, form, *signals, !backend->simulated, ledger.get());
    qv::cli::on_output_closed({});  // before the signals go
    return code;
  }
  // One device: its transfers end with the cancel of the process's channel.
  qv::cli::on_output_closed([] { qv::usb::usb_channel().cancel(); });

  const std::string& command = in.command();
  const qv::cli::ResultsWriter writer(in.json);
  if (command != "list") {
    if (in.wait_seconds) qv::cli::wait_for_device(*in.wait_seconds, {});
    const std::string ambiguous =
        selector ? qv::usb::ambiguity(*selector, qv::usb::list_devices()) : std::string();
    if (!ambiguous.empty()) return qv::cli::usage_error(ambiguous + ", as list shows them");
  }
  qv::set_trace_sink(in.trace ? &qv::cli::console_trace : &qv::discard_trace);
  if (command == "list") return qv::cli::run_list(writer, selector);

  std::optional<qv::usb::ListedDevice> device;
  // --json and the ledger name the device; a write's check names it when
  // the interval read back differs.
  if (in.json || ledger || command == "write") {
    // The request takes exactly the device its result names.
    qv::set_trace_sink(&qv::discard_trace);
    // A ledger's start record is on disk before the device is touched, and
    // the presence test opens it: the record names the device the request
    // tries first, found without opening it, and the request takes that one.
    device = ledger ? qv::usb::first_selected_device() : chosen_device();
    if (device) qv::usb::set_device_selector(device->interface_path);
    qv::set_trace_sink(in.trace ? &qv::cli::console_trace : &qv::discard_trace);
  }
  const qv::cli::DeviceResult result = qv::cli::run_recorded(
      ledger.get(), in.json ? qv::cli::SendHash::kShown : qv::cli::SendHash::kNotShown, command,
      form, device,
      [&] { return qv::cli::run_device_command(command, form, device, nullptr, in.verify_write); });
  writer.write_single(result);
  return result.exit_code;
}

int run_arguments(const std::vector<std::string>& args) {
  Invocation in;
  if (const std::optional<int> done = qv::cli::read_options(args, &in)) return *done;
  if (in.json) qv::os::stdout_binary();
  // Progress goes to a terminal, and only for one device: several at once
  // each get a line of their own. Standard output with --json holds only
  // JSON lines.
  CliForm form(qv::os::stdout_is_terminal() && !in.fans_out() && !in.json);
  if (const std::optional<int> done = qv::cli::read_command(in, &form)) return *done;
  const int code = run(in, form);
  qv::cli::on_output_closed({});
  return qv::cli::output_closed() ? qv::cli::kOutputClosed : code;
}

}  // namespace

int main(int argc, char** argv) {
  qv::os::ignore_closed_pipes();
  qv::os::show_text_on_console();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The service manager starts the station's watch (README.txt): the
  // command, from the registry or a file beside the program, runs as a
  // child of this process.
  if (args.size() == 1 && args[0] == "--service") return qv::os::run_as_service();
  return run_arguments(args);
}
