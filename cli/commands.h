// The commands on one device, through the dialog's own transfer procedures:
// the device discovery finds (the calling thread's own, while it has a
// usb::ThreadDevice), each giving what it did as a DeviceResult.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/cli_form.h"
#include "cli/device_result.h"
#include "cli/results_writer.h"
#include "usb/listed_device.h"

namespace qv::cli {

// Why a command failed, beyond its line, for the code that runs it on many
// devices.
struct FailureKind {
  // Ended by a cancel (the channel's, on a stop).
  bool aborted = false;
  // Failed before any byte moved: no such device listed, or its node
  // refused to open (not there yet, not permitted yet, busy). Just after a
  // plug the system may still be setting the device up.
  bool not_ready = false;
};

// read, write or send (checked already) with `form`'s values. `device`: the
// device its result names. `verify`: a write reads the interval back and
// fails unless all three values match.
DeviceResult run_device_command(const std::string& command, CliForm& form,
                                const std::optional<usb::ListedDevice>& device,
                                FailureKind* kind = nullptr, bool verify = true);

// --wait: until the chosen device (any, with none chosen) is attached and
// opens, which a busy one does not, the time is up, or `stopped` says so;
// the command then meets whatever is there and fails the usual way.
void wait_for_device(unsigned long seconds, const std::function<bool()>& stopped);

// list: prints every device, * on the one a command takes; its exit code.
// `selector` (--device, QUORVEL_DEVICE) naming several devices marks none
// and is the usage error the commands give.
int run_list(const ResultsWriter& writer, const std::optional<std::string>& selector);

}  // namespace qv::cli
