#include "cli/device_run.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/failure_cause.h"
#include "cli/recorded_action.h"
#include "cli/results_writer.h"
#include "trace/debug_trace.h"
#include "usb/thread_device.h"

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A device that refuses to open just after its plug is tried again this
// long, this often, before its failure is printed.
constexpr auto kNotReadyFor = std::chrono::seconds(5);
constexpr auto kNotReadyEvery = std::chrono::milliseconds(200);

std::string progress_text(const usb::ListedDevice& device, int done, int repeat,
                          std::uint64_t block_bytes, Clock::time_point started) {
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return device_name(device) + "  " + std::to_string(done) + " / " + std::to_string(repeat) + "  " +
         rate_text(static_cast<double>(block_bytes) * done, seconds);
}

}  // namespace

// The command on `device` alone, on the calling thread, through a channel,
// a device choice and a send buffer of the thread's own: what a single
// command does with the process's, so one device's request never meets
// another's.
DeviceResult run_one(const DeviceRunSetup& f, const usb::ListedDevice& device,
                     DeviceRuns::Control& control, std::string* trace, int row) {
  const ThreadTraceCapture capture(f.in.trace ? trace : nullptr);
  // The attachment the listing saw, by its plug where the system tells
  // one: its path may change meanwhile (its serial read a moment late, a
  // twin coming or going), the device it names does not.
  usb::ThreadDevice own(device.plug.empty() ? device.interface_path
                                            : usb::plug_selector(device.plug));
  const std::string& command = f.in.command();
  std::optional<ops::ThreadSendBuffer> buffer;
  if (command == "send") {
    if (f.shared_file != nullptr) {
      buffer.emplace(*f.shared_file);
    } else {
      buffer.emplace();
    }
  }
  control.attach(own.channel());
  const auto plugged = Clock::now();
  FailureKind kind;
  // One record pair per plug, however often a device not ready yet is
  // tried again.
  DeviceResult result = run_recorded(f.ledger, f.send_hash, command, f.form, device, [&] {
    DeviceResult attempt;
    for (;;) {
      CliForm form = f.form;
      if (f.board != nullptr && f.board->live() && row >= 0) {
        const auto started = Clock::now();
        const std::uint64_t block =
            f.shared_file != nullptr ? f.shared_file->size() : form.block_size();
        form.set_progress_listener([&f, &device, row, block, started](int done) {
          f.board->update(row, progress_text(device, done, f.repeat, block, started));
        });
      }
      attempt = run_device_command(command, form, device, &kind, f.in.verify_write);
      if (attempt.ok() || !f.retry_not_ready || !kind.not_ready ||
          Clock::now() - plugged >= kNotReadyFor || !control.pause(kNotReadyEvery)) {
        break;
      }
    }
    // A stop during the not-ready retry cuts the command off as surely as
    // one during its transfer: the device never got it.
    const bool waiting = f.retry_not_ready && kind.not_ready;
    if (!attempt.ok() && (kind.aborted || waiting) && control.stopped()) {
      // The writer words it from how far the send got.
      attempt.cut_off = true;
      attempt.failure.clear();
    }
    return attempt;
  });
  control.detach();
  return result;
}

}  // namespace qv::cli
