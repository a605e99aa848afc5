// One device's run among several (--device all, watch): the command on that
// device alone, on the calling thread, with a channel, a device choice and a
// send buffer of the thread's own; its progress on the board; and, for a
// device just plugged in, the retry while it is not ready yet.
#pragma once

#include <string>

#include "cli/cli_form.h"
#include "cli/device_result.h"
#include "cli/device_runs.h"
#include "cli/options.h"
#include "cli/progress_board.h"
#include "cli/recorded_action.h"
#include "ops/data_sender.h"
#include "station/ledger.h"
#include "usb/listed_device.h"

namespace qv::cli {

// What every device's run shares.
struct DeviceRunSetup {
  const Invocation& in;
  const CliForm& form;
  const ops::SendFile* shared_file = nullptr;  // --device all send: the file, read once
  bool retry_not_ready = false;                // watch: the device was just plugged in
  ProgressBoard* board = nullptr;              // where the progress goes, when live
  int repeat = 1;
  station::Ledger* ledger = nullptr;         // each device's action recorded, when set
  SendHash send_hash = SendHash::kNotShown;  // --json or the journal shows it
};

// The command on `device`; its trace lines (--trace) into `trace`, its
// progress into the board's row `row` (none: -1). A stop reaches it through
// `control`.
DeviceResult run_one(const DeviceRunSetup& setup, const usb::ListedDevice& device,
                     DeviceRuns::Control& control, std::string* trace, int row);

}  // namespace qv::cli
