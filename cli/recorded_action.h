// One action on one device as the station's ledger sees it: its start
// record on the disk before the device is touched, its end record before
// the result is shown. Without a ledger, the same action unrecorded.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/cli_form.h"
#include "cli/device_result.h"
#include "station/ledger.h"
#include "usb/listed_device.h"

namespace qv::cli {

// Whether a send's result names the SHA-256 of the bytes it took (--json
// and the journal show it); a ledger's start record always does.
enum class SendHash { kNotShown, kShown };

// Runs `run` (the command on `device`, with any retries it makes) between
// the two records. A send's file is loaded first, once, so its start
// record names the bytes (size and SHA-256) that the device then takes.
// A start record that cannot be written stops it before `run`: the file
// exit status, naming the ledger. An end record that cannot be written
// leaves the result as it was, with `unrecorded` set and exit status 1.
DeviceResult run_recorded(station::Ledger* ledger, SendHash hash, const std::string& command,
                          const CliForm& form, const std::optional<usb::ListedDevice>& device,
                          const std::function<DeviceResult()>& run);

}  // namespace qv::cli
