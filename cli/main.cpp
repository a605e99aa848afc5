// quorvel-cli: the dialog's operations from a shell, through the same
// transfer procedures.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_form.h"
#include "cli/failure_cause.h"
#include "cli/json_lines.h"
#include "ops/data_sender.h"
#include "ops/interval_transfer.h"
#include "platform/console.h"
#include "platform/device_watch.h"
#include "platform/os.h"
#include "platform/temp_file.h"
#include "quorvel_version.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"
#include "trace/debug_trace.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"
#include "usb/thread_device.h"

namespace {

using qv::cli::CliForm;

enum ExitCode { kOk = 0, kDeviceFailed = 1, kUsage = 2, kFileFailed = 3 };

constexpr char kUsageText[] =
    "usage: quorvel-cli [OPTIONS] COMMAND\n"
    "\n"
    "commands:\n"
    "  list                          the devices of vendor 0525, product a701: serial,\n"
    "                                node, interface path; * marks the one commands take\n"
    "  read                          print the device's interval as: HOURS MINUTES SECONDS\n"
    "  write HOURS MINUTES [SECONDS] set the device's interval (SECONDS defaults to 0)\n"
    "  send FILE [--repeat N]        send the file's first 1,048,576 bytes N times (1-1000)\n"
    "  watch COMMAND [ARGS]          run read, write or send on each device as it is\n"
    "                                plugged in, one line each, until Ctrl-C\n"
    "\n"
    "options:\n"
    "  --device DEVICE  the device to use among several: its serial number, its\n"
    "                   node (Linux) or its interface path, as list shows them\n"
    "                   (default: the environment variable QUORVEL_DEVICE, else the first);\n"
    "                   'all': read, write or send on every device at once, one line each\n"
    "  --json           JSON Lines on standard output: one object per device and result\n"
    "  --wait SECONDS   first wait up to SECONDS for the device (any, with none chosen)\n"
    "                   to be attached and free; 0 waits without end (Ctrl-C ends it)\n"
    "  --simulate       run against a built-in simulated device (its options below)\n"
    "  --trace          write the trace lines to standard error\n"
    "  --               end of options: what follows is a command and its values\n"
    "  --help, --version\n"
    "\n"
    "Numbers after write may be negative (write -- -1 0 0 or write 1 -1).\n"
    "\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  the device is missing, busy, not permitted, or the transfer failed\n"
    "     (with --device all: any device failed; the last line on standard error\n"
    "     says how many)\n"
    "  2  usage error\n"
    "  3  the file could not be opened\n";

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

// One line saying what is wrong, and where to read more.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help'.\n", what.c_str());
  return kUsage;
}

using Device = std::optional<qv::usb::ListedDevice>;

// How the results are written: for people, or as JSON Lines (--json), naming
// the device each is about.
struct Output {
  bool json = false;
  Device device;  // the device the command took, for --json
};

// What a command has to say, kept until it is over: on several devices at
// once, each device's words are written out together, in list order.
struct Report {
  std::string out;  // for standard output
  std::string err;  // for standard error; its last line is the failure
};

void add_line(std::string* text, const std::string& line) {
  text->append(line);
  text->push_back('\n');
}

void print_report(const Report& report) {
  std::fwrite(report.out.data(), 1, report.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(report.err.data(), 1, report.err.size(), stderr);
}

int device_error(const qv::usb::Failure& failure, const Output& output, Report* report) {
  const std::string line =
      qv::cli::device_failure_line(failure, qv::usb::device_selector(), qv::usb::device_present());
  if (output.json) add_line(&report->out, qv::cli::json_result(output.device, false, line));
  add_line(&report->err, line);
  return kDeviceFailed;
}

int run_list(const Output& output, Report* report) {
  // The interface a request would take, found the way every request finds it.
  char chosen[qv::usb::kPathBufferSize] = "";
  qv::usb::DiscoveryOutcome outcome;
  const bool found = qv::usb::GetUsbDeviceFileName(chosen, &outcome);
  const std::vector<qv::usb::ListedDevice> devices = qv::usb::list_devices();
  for (const qv::usb::ListedDevice& d : devices) {
    const bool taken = found && d.interface_path == chosen;
    if (output.json) {
      add_line(&report->out, qv::cli::json_listed(d, taken));
      continue;
    }
    add_line(&report->out, std::string(taken ? "*" : " ") + " " +
                               (d.serial.empty() ? "-" : d.serial) + "  " +
                               (d.node.empty() || d.node == d.interface_path ? "-" : d.node) +
                               "  " + d.interface_path);
  }
  if (!found) {
    // Listed devices have had their lines; with none, the failure is the one.
    Output quiet = output;
    quiet.json = output.json && devices.empty();
    return device_error(qv::usb::discovery_failure(outcome), quiet, report);
  }
  return kOk;
}

long number_of(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

int run_interval(CliForm& form, qv::ops::TransferDirection direction, const Output& output,
                 Report* report) {
  qv::usb::Failure failure;
  if (qv::ops::Quorvel_Thread(form, direction, &failure) == 0) {
    return device_error(failure, output, report);
  }
  const bool read = direction == qv::ops::TransferDirection::Read;
  if (output.json) {
    std::optional<qv::cli::IntervalNumbers> interval;
    if (read) {
      interval = qv::cli::IntervalNumbers{number_of(form.hours), number_of(form.minutes),
                                          number_of(form.seconds)};
    }
    add_line(&report->out, qv::cli::json_result(output.device, true, "", interval));
  } else if (read) {
    add_line(&report->out, form.hours + " " + form.minutes + " " + form.seconds);
  }
  return kOk;
}

int run_send(CliForm& form, const Output& output, Report* report) {
  qv::ops::SendOutcome outcome;
  qv::ops::Send_Thread(form, &outcome);
  form.finish_progress();
  using Ended = qv::ops::SendOutcome::Ended;
  if (outcome.ended == Ended::kSent) {
    if (output.json) add_line(&report->out, qv::cli::json_result(output.device, true, ""));
    return kOk;
  }
  if (outcome.ended == Ended::kDeviceFailed) return device_error(outcome.device, output, report);
  // Windows refuses to open a folder as "access denied", Linux only fails
  // its read: either way, say what it is.
  std::error_code ec;
  const bool folder = !form.path.empty() && std::filesystem::is_directory(form.path, ec);
  const std::string line =
      form.message() + " (" +
      (folder ? "it is a directory, not a file" : qv::cli::file_failure_cause(outcome.file_error)) +
      ")";
  if (output.json) add_line(&report->out, qv::cli::json_result(output.device, false, line));
  add_line(&report->err, line);
  return kFileFailed;
}

// Runs the command (checked already) on the device discovery finds.
int run_command(const std::string& command, CliForm& form, const Output& output, Report* report) {
  if (command == "list") return run_list(output, report);
  if (command == "read") {
    return run_interval(form, qv::ops::TransferDirection::Read, output, report);
  }
  if (command == "write") {
    return run_interval(form, qv::ops::TransferDirection::Write, output, report);
  }
  return run_send(form, output, report);
}

// Negative numbers are values (write's seconds may be -1), not options.
bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  return !(arg[1] >= '0' && arg[1] <= '9');
}

// A whole decimal count from 1 to 1000, nothing else.
bool parse_repeat(const std::string& text, std::string* out) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int value = std::stoi(text);
  if (value < 1 || value > 1000) return false;
  *out = std::to_string(value);
  return true;
}

// A whole decimal number of seconds, at most a year.
bool parse_seconds(const std::string& text, std::optional<unsigned long>* out) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long value = std::stoul(text);
  if (value > 366ul * 24 * 3600) return false;
  *out = value;
  return true;
}

// "--name VALUE" or "--name=VALUE"; true when args[*i] is that option, with
// the value taken (or *missing set).
bool take_value(const std::vector<std::string>& args, std::size_t* i, const char* name,
                std::string* value, bool* missing) {
  const std::string& arg = args[*i];
  const std::string with_equals = std::string(name) + "=";
  if (arg.rfind(with_equals, 0) == 0) {
    *value = arg.substr(with_equals.size());
    return true;
  }
  if (arg != name) return false;
  if (*i + 1 >= args.size()) {
    *missing = true;
    return true;
  }
  *value = args[++*i];
  return true;
}

// What the command line asked for.
struct Invocation {
  bool trace = false;
  bool json = false;
  bool all_devices = false;                   // --device all
  std::optional<unsigned long> wait_seconds;  // --wait; 0: no end
  qv::sim::SimulateRequest simulated;         // --simulate and its device's options
  std::optional<std::string> repeat;
  std::optional<std::string> device;
  std::vector<std::string> args;  // the command and its values
};

// Takes the options out of the command line. An exit code when the program
// is done already: help, version, or a usage error.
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
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsageText, stdout);
      std::printf("\nwith --simulate, the simulated device takes:\n%s", qv::sim::options_help());
      return kOk;
    } else if (arg == "--version") {
      std::printf("quorvel-cli %s\n%s", QUORVEL_VERSION, QUORVEL_LICENCE_NOTICE);
      return kOk;
    } else if (take_value(all, &i, "--repeat", &value, &missing)) {
      if (missing) return usage_error("--repeat needs a count from 1 to 1000");
      std::string count;
      if (!parse_repeat(value, &count)) {
        return usage_error("--repeat takes a count from 1 to 1000, not '" + value + "'");
      }
      in->repeat = count;
    } else if (take_value(all, &i, "--wait", &value, &missing)) {
      if (missing) return usage_error("--wait needs a number of seconds (0: no end)");
      if (!parse_seconds(value, &in->wait_seconds)) {
        return usage_error("--wait takes a whole number of seconds (0: no end), not '" + value +
                           "'");
      }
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
        case qv::sim::OptionMatch::kTaken:
          break;
        case qv::sim::OptionMatch::kError:
          return usage_error(error);
        case qv::sim::OptionMatch::kNotMine:
          return usage_error("unknown option '" + arg + "'");
      }
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (const std::string error = in->simulated.error(); !error.empty()) return usage_error(error);
  if (in->args.empty()) return usage_error("no command given (list, read, write or send)");
  return std::nullopt;
}

// Checks the command and its values and puts them into the form; a usage
// error's exit code when they do not fit.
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
    form->path = args[1];
    if (in.repeat) form->repeat = *in.repeat;
    // The rate shown with the progress counts what one repetition carries.
    std::error_code ec;
    const auto size = std::filesystem::file_size(form->path, ec);
    if (!ec) form->set_block_size(std::min<std::uint64_t>(size, qv::ops::kSendBufferSize));
  } else {
    return usage_error("unknown command '" + command + "'");
  }
  return std::nullopt;
}

// The device a request will take, found quietly the way the request finds
// it; none when there is none (the request itself then says why).
Device chosen_device() {
  char path[qv::usb::kPathBufferSize] = "";
  if (!qv::usb::GetUsbDeviceFileName(path)) return std::nullopt;
  for (qv::usb::ListedDevice& d : qv::usb::list_devices()) {
    if (d.interface_path == path) return std::move(d);
  }
  return qv::usb::describe_interface(path);
}

// --wait: until the chosen device (any, with none chosen) is attached and
// opens, which a busy one does not, or the time is up; the command then
// meets whatever is there and fails the usual way. Quietly: the trace of
// each look would say nothing the command's own does not.
void wait_for_device(unsigned long seconds) {
  // A device plugged in meanwhile is used within this.
  constexpr std::uint32_t kLookEveryMs = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    char path[qv::usb::kPathBufferSize] = "";
    if (qv::usb::GetUsbDeviceFileName(path)) return;
    if (seconds != 0 && std::chrono::steady_clock::now() >= deadline) return;
    qv::os::backend().sleep(kLookEveryMs);
  }
}

// The file's bytes as one send takes them, read once for every device.
bool read_send_block(const std::string& path, std::string* block, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    block->resize(qv::ops::kSendBufferSize);
    in.read(block->data(), static_cast<std::streamsize>(block->size()));
    block->resize(static_cast<std::size_t>(in.gcount()));
  }
  if (!in && !in.eof()) {
    *error = path + " can not be opened.";
    return false;
  }
  return true;
}

// The last line of a text: a command's result, or its one-line failure.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return std::string();
  const std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// One device's share of a command run on several.
struct DeviceRun {
  int exit_code = kDeviceFailed;
  Report report;
  std::string trace;  // its trace lines, with --trace
};

// Runs the command on `device` alone, on the calling thread, through a
// channel, a device choice and a send buffer of the thread's own: what a
// single command does with the process's, so one device's request never
// meets another's.
DeviceRun run_on_device(const Invocation& in, const CliForm& filled,
                        const qv::usb::ListedDevice& device) {
  DeviceRun run;
  const qv::ThreadTraceCapture capture(in.trace ? &run.trace : nullptr);
  qv::usb::ThreadDevice own(device.interface_path);
  const std::string& command = in.args[0] == "watch" ? in.args[1] : in.args[0];
  std::optional<qv::ops::ThreadSendBuffer> buffer;
  if (command == "send") buffer.emplace();
  CliForm form = filled;
  run.exit_code = run_command(command, form, Output{in.json, device}, &run.report);
  return run;
}

// One device's line once its command is over: the serial, then what the
// command printed, or its one-line failure; with --json, its object. Its
// trace lines first, with --trace.
void print_device_result(const qv::usb::ListedDevice& device, const DeviceRun& run,
                         const Invocation& in) {
  if (in.trace) {
    std::size_t start = 0;
    while (start < run.trace.size()) {
      const std::size_t end = run.trace.find('\n', start);
      const std::string line = run.trace.substr(start, end - start);
      console_trace(line.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  const std::string failure = last_line(run.report.err);
  const std::string said = last_line(run.report.out);
  if (in.json) {
    std::printf("%s\n", !said.empty() ? said.c_str()
                                      : qv::cli::json_result(device, false, failure).c_str());
    return;
  }
  const std::string serial = device.serial.empty() ? "-" : device.serial;
  const std::string& rest = run.exit_code == kOk ? said : failure;
  std::printf("%s%s%s\n", serial.c_str(), rest.empty() ? "" : " ", rest.c_str());
}

// Runs `work` on a thread of its own; where no thread can be had, here and
// now, so the device is still served.
void start_or_run(std::vector<std::thread>* threads, const std::function<void()>& work) {
  try {
    threads->emplace_back(work);
  } catch (const std::system_error&) {
    work();
  }
}

// --device all: the command on every device at once, each on a thread with
// a channel of its own (see run_on_device), so a silent device costs the
// others nothing and a short Read costs little more than one. A send reads
// its file once, into a private copy that every device's send then reads.
// Lines come in list order.
int run_on_every_device(const Invocation& in, const CliForm& form) {
  const std::vector<qv::usb::ListedDevice> devices = qv::usb::list_devices();
  if (devices.empty()) {
    qv::usb::DiscoveryOutcome nothing;
    Report report;
    const int code =
        device_error(qv::usb::discovery_failure(nothing), Output{in.json, std::nullopt}, &report);
    print_report(report);
    return code;
  }
  CliForm filled = form;
  std::string copy;
  if (in.args[0] == "send") {
    std::string block;
    std::string error;
    if (!read_send_block(form.path, &block, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kFileFailed;
    }
    copy = qv::os::write_private_temp_file(block, &error);
    if (copy.empty()) {
      std::fprintf(stderr, "quorvel-cli: %s\n", error.c_str());
      return kFileFailed;
    }
    filled.path = copy;
  }
  std::vector<DeviceRun> runs(devices.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      start_or_run(&threads, [&in, &filled, &devices, &runs, i] {
        runs[i] = run_on_device(in, filled, devices[i]);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  qv::os::remove_temp_file(copy);

  std::size_t failed = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (runs[i].exit_code != kOk) ++failed;
    print_device_result(devices[i], runs[i], in);
  }
  std::fflush(stdout);
  if (failed == 0) return kOk;
  std::fprintf(stderr, "%zu of %zu devices failed.\n", failed, devices.size());
  return kDeviceFailed;
}

qv::os::DeviceWatch* active_watch = nullptr;

extern "C" void stop_watching(int /*signal*/) {
  if (active_watch != nullptr) active_watch->stop();
}

// watch COMMAND: runs the command on each device as it is attached (a new
// one, or one plugged in again; those there at the start are left alone),
// on a thread with a channel of its own, so a slow device holds up no other;
// prints its line as --device all does, until Ctrl-C or SIGTERM.
int run_watch(const Invocation& in, const CliForm& form, bool system_events) {
  const std::string selector = in.device.value_or("");
  const std::unique_ptr<qv::os::DeviceWatch> watch = qv::os::make_device_watch(system_events);
  active_watch = watch.get();
  std::signal(SIGINT, stop_watching);
  std::signal(SIGTERM, stop_watching);

  // An attachment is a path on a node: plugged in again, a device is seen
  // gone first, or comes back on a node of its own.
  using Attachment = std::pair<std::string, std::string>;
  auto attachments = [] {
    std::set<Attachment> now;
    for (const qv::usb::ListedDevice& d : qv::usb::list_devices()) {
      now.emplace(d.interface_path, d.node);
    }
    return now;
  };
  std::set<Attachment> present = attachments();
  std::mutex output;
  std::vector<std::thread> running;
  while (!watch->stopped()) {
    watch->wait();
    if (watch->stopped()) break;
    std::set<Attachment> seen;
    for (const qv::usb::ListedDevice& d : qv::usb::list_devices()) {
      const Attachment key(d.interface_path, d.node);
      seen.insert(key);
      if (present.count(key) != 0 || !qv::usb::names_device(selector, d)) continue;
      start_or_run(&running, [&in, &form, &output, d] {
        const DeviceRun run = run_on_device(in, form, d);
        const std::lock_guard<std::mutex> lock(output);
        print_device_result(d, run, in);
        std::fflush(stdout);
      });
    }
    present = std::move(seen);
  }
  for (std::thread& t : running) t.join();
  active_watch = nullptr;
  return kOk;
}

// Sets up the device (the chosen one, or a built-in simulated one) and the
// trace, then runs the command.
int run(const Invocation& in, CliForm& form) {
  std::optional<std::string> device = in.device;
  if (!device && !in.all_devices) {
    const char* chosen = std::getenv("QUORVEL_DEVICE");
    if (chosen != nullptr && *chosen != '\0') device = chosen;
  }
  if (device && in.args[0] != "watch") qv::usb::set_device_selector(*device);

  // Quiet until the command runs: finding the device for --json traces
  // nothing the command would not.
  qv::set_trace_sink(&qv::discard_trace);

  std::unique_ptr<qv::sim::BuiltinDevice> simulated;
  if (in.simulated.simulate) {
    std::string error;
    simulated = qv::sim::start_builtin_device(in.simulated.options, &error);
    if (!simulated) {
      std::fprintf(stderr, "quorvel-cli: the simulated device did not start: %s\n", error.c_str());
      return kDeviceFailed;
    }
  }
  // The system's devices through the platform's own backend; a simulated
  // one (built in, or started apart and named in the environment) through
  // the simulator's.
  const std::string root = simulated ? simulated->root() : qv::sim::device_root_from_environment();
  qv::os::install_backend(root.empty()
                              ? qv::os::make_native_backend(qv::usb::device_backend_settings())
                              : qv::sim::make_device_backend(root));

  const std::string& command = in.args[0];
  if (command == "watch") {
    qv::set_trace_sink(in.trace ? &console_trace : &qv::discard_trace);
    return run_watch(in, form, root.empty());
  }
  if (in.wait_seconds && command != "list") wait_for_device(*in.wait_seconds);
  Output output{in.json, std::nullopt};
  if (in.all_devices && command != "list") {
    qv::set_trace_sink(in.trace ? &console_trace : &qv::discard_trace);
    return run_on_every_device(in, form);
  }
  if (in.json && command != "list") {
    // The request takes exactly the device its result names.
    output.device = chosen_device();
    if (output.device) qv::usb::set_device_selector(output.device->interface_path);
  }
  qv::set_trace_sink(in.trace ? &console_trace : &qv::discard_trace);
  Report report;
  const int code = run_command(command, form, output, &report);
  print_report(report);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Invocation in;
  if (const std::optional<int> done = read_options({argv + 1, argv + argc}, &in)) return *done;
  // Progress goes to a terminal, and only for one device: several at once
  // each get their line when done.
  CliForm form(qv::os::stdout_is_terminal() && !in.all_devices && in.args[0] != "watch");
  if (const std::optional<int> done = read_command(in, &form)) return *done;
  return run(in, form);
}
