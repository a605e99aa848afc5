#include "cli/commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/closed_output.h"
#include "cli/failure_cause.h"
#include "cli/options.h"
#include "ops/data_sender.h"
#include "ops/interval_codec.h"
#include "ops/interval_transfer.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace qv::cli {
namespace {

long number_of(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

bool is_open_refusal(os::ErrorCode code) {
  switch (code) {
    case os::kErrorDeviceNotConnected:  // ENODEV: the node is made, its device not yet
    case os::kErrorFileNotFound:        // the node itself not made yet
    case os::kErrorAccessDenied:        // before udev gives the node its permissions
    case os::kErrorBusy:                // EBUSY: a driver still settling on it
    case os::kErrorSharingViolation:
      return true;
    default:
      return false;
  }
}

void classify(const usb::Failure& failure, FailureKind* kind) {
  if (kind == nullptr) return;
  using Where = usb::Failure::Where;
  kind->aborted = failure.where == Where::kTransfer && failure.code == os::kErrorOperationAborted;
  kind->not_ready = failure.where == Where::kNoDevice || failure.where == Where::kNotChosen ||
                    ((failure.where == Where::kNotOpened || failure.where == Where::kPipe) &&
                     is_open_refusal(failure.code));
}

void fail_on_device(const usb::Failure& failure, DeviceResult* result, FailureKind* kind) {
  result->exit_code = kDeviceFailed;
  // A run on one attachment names it by its plug, which means nothing to
  // people: that it is not among those connected is that it went away.
  classify(failure, kind);
  // A transfer cut off by a stop is worded by the results writer ("Cancelled."):
  // looking for the device again would only delay every stopped run's line.
  const bool cut_off = failure.where == usb::Failure::Where::kTransfer &&
                       failure.code == os::kErrorOperationAborted && usb::usb_channel().cancelled();
  const std::string& selector = usb::device_selector();
  const bool plug = usb::is_plug_selector(selector);
  using Where = usb::Failure::Where;
  // Its attachment no longer listed, whatever else is: it was unplugged.
  result->failure =
      plug && (failure.where == Where::kNotChosen || failure.where == Where::kNoDevice)
          ? kUnplugged
          : device_failure_line(failure, plug ? "" : selector, cut_off || usb::device_present());
}

std::string interval_text(const IntervalNumbers& n) {
  return std::to_string(n.hours) + " " + std::to_string(n.minutes) + " " +
         std::to_string(n.seconds);
}

// The read that checks a write opens the pipe the write has just closed. A
// named pipe's server (a simulated device in another process on Windows)
// may not offer its next instance yet: busy for a moment, not failing.
constexpr int kReadBackTries = 10;
constexpr std::uint32_t kReadBackPauseMs = 100;

bool still_closing(const usb::Failure& failure) {
  using Where = usb::Failure::Where;
  return (failure.where == Where::kPipe || failure.where == Where::kNotOpened) &&
         (failure.code == os::kErrorPipeBusy || failure.code == os::kErrorBusy ||
          failure.code == os::kErrorSharingViolation);
}

// A write checks itself: the interval read back must be the one written,
// all three values, or the write did not do what it said.
void verify_write(CliForm& form, DeviceResult* result, FailureKind* kind) {
  const IntervalNumbers wrote{ops::form_text_to_int(form.hours),
                              ops::form_text_to_int(form.minutes),
                              ops::form_text_to_int(form.seconds)};
  CliForm check = form;
  usb::Failure failure;
  bool read = false;
  for (int attempt = 0;; ++attempt) {
    read = ops::Quorvel_Thread(check, ops::TransferDirection::Read, &failure) != 0;
    if (read || attempt >= kReadBackTries || !still_closing(failure)) break;
    os::backend().sleep(kReadBackPauseMs);
  }
  if (!read) {
    fail_on_device(failure, result, kind);
    result->verified = false;
    result->failure =
        "wrote " + interval_text(wrote) + " but reading it back failed: " + result->failure;
    return;
  }
  const IntervalNumbers reads{number_of(check.hours), number_of(check.minutes),
                              number_of(check.seconds)};
  result->read_back = reads;
  result->verified = reads.hours == wrote.hours && reads.minutes == wrote.minutes &&
                     reads.seconds == wrote.seconds;
  if (!*result->verified) {
    result->exit_code = kDeviceFailed;
    result->failure =
        "wrote " + interval_text(wrote) + " but the device reads " + interval_text(reads) + ".";
  }
}

DeviceResult run_interval(CliForm& form, ops::TransferDirection direction, DeviceResult result,
                          FailureKind* kind, bool verify) {
  usb::Failure failure;
  if (ops::Quorvel_Thread(form, direction, &failure) == 0) {
    fail_on_device(failure, &result, kind);
    return result;
  }
  if (direction == ops::TransferDirection::Read) {
    result.interval =
        IntervalNumbers{number_of(form.hours), number_of(form.minutes), number_of(form.seconds)};
  } else if (verify) {
    verify_write(form, &result, kind);
  }
  return result;
}

DeviceResult run_send(CliForm& form, DeviceResult result, FailureKind* kind) {
  const auto started = std::chrono::steady_clock::now();
  ops::SendOutcome outcome;
  ops::Send_Thread(form, &outcome);
  form.finish_progress();
  using Ended = ops::SendOutcome::Ended;
  if (outcome.ended == Ended::kSent || outcome.ended == Ended::kDeviceFailed) {
    SendCourse course;
    course.done = form.repetitions_done();
    course.repeat = static_cast<int>(number_of(form.repeat));
    course.block_bytes = outcome.bytes;
    course.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.send = course;
  }
  if (outcome.ended == Ended::kSent && outcome.bytes == 0) {
    // The dialog takes an empty file as sent; a script must not.
    result.send.reset();
    result.exit_code = kFileFailed;
    result.failure = empty_file_line(form.path);
    return result;
  }
  if (outcome.ended == Ended::kSent) return result;
  if (outcome.ended == Ended::kDeviceFailed) {
    fail_on_device(outcome.device, &result, kind);
    return result;
  }
  // A stop ended the load (`watch send -`, its pipe still open): the device
  // never got the command, as when a stop cuts a transfer off.
  if (kind != nullptr) kind->aborted = outcome.file_error == os::kErrorOperationAborted;
  // Windows refuses to open a folder as "access denied", Linux only fails
  // its read: either way, say what it is.
  std::error_code ec;
  const bool folder =
      !form.path.empty() && std::filesystem::is_directory(std::filesystem::u8path(form.path), ec);
  result.exit_code = kFileFailed;
  result.failure =
      form.message() + " (" +
      (folder ? "it is a directory, not a file" : file_failure_cause(outcome.file_error)) + ")";
  return result;
}

}  // namespace

DeviceResult run_device_command(const std::string& command, CliForm& form,
                                const std::optional<usb::ListedDevice>& device, FailureKind* kind,
                                bool verify) {
  if (kind != nullptr) *kind = FailureKind{};
  DeviceResult result;
  result.device = device;
  if (command == "read") {
    return run_interval(form, ops::TransferDirection::Read, result, kind, false);
  }
  if (command == "write") {
    return run_interval(form, ops::TransferDirection::Write, result, kind, verify);
  }
  return run_send(form, result, kind);
}

void wait_for_device(unsigned long seconds, const std::function<bool()>& stopped) {
  // A device plugged in meanwhile is used within this. Quietly: the trace
  // of each look would say nothing the command's own does not.
  constexpr std::uint32_t kLookEveryMs = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    char path[usb::kPathBufferSize] = "";
    if (usb::GetUsbDeviceFileName(path)) return;
    if (seconds != 0 && std::chrono::steady_clock::now() >= deadline) return;
    if (stopped && stopped()) return;
    os::backend().sleep(kLookEveryMs);
  }
}

int run_list(const ResultsWriter& writer, const std::optional<std::string>& selector) {
  // The interface a request would take, found the way every request finds it.
  char chosen[usb::kPathBufferSize] = "";
  usb::DiscoveryOutcome outcome;
  bool found = usb::GetUsbDeviceFileName(chosen, &outcome);
  const std::vector<usb::ListedDevice> devices = usb::list_devices();
  // A name several devices share is refused by every command: list marks
  // none of them either, and says so.
  const std::string ambiguous = selector ? usb::ambiguity(*selector, devices) : std::string();
  if (!ambiguous.empty()) found = false;
  for (const usb::ListedDevice& d : devices) {
    const std::string line = writer.listed_line(d, found && d.interface_path == chosen);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  check_output(stdout);
  if (!ambiguous.empty()) return usage_error(ambiguous + ", as list shows them");
  if (found) return kOk;
  // Listed devices have had their lines; with none, the failure is the one.
  DeviceResult failed;
  failed.exit_code = kDeviceFailed;
  failed.failure = device_failure_line(usb::discovery_failure(outcome), usb::device_selector(),
                                       usb::device_present());
  if (writer.json() && devices.empty()) {
    writer.write_single(failed);
  } else {
    std::fprintf(stderr, "%s\n", failed.failure.c_str());
  }
  return kDeviceFailed;
}

}  // namespace qv::cli
