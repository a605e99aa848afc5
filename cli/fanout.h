// One command on several devices at once: --device all (every device now)
// and watch (each device as it is plugged in). Each device gets a thread
// with a channel, a device choice and a send buffer of its own, so a slow
// or silent device costs the others nothing. Ctrl-C or SIGTERM cancels
// every transfer under way; each device still gets its line.
#pragma once

#include "cli/cli_form.h"
#include "cli/options.h"
#include "platform/stop_signals.h"
#include "station/ledger.h"

namespace qv::cli {

// `signals`: taken already, before any thread of the program started.
// `system_events`: hear the system's device notifications (off for a
// simulated device's own tree, looked at once a second instead).
// `ledger`: where each device's action is recorded, or null. Returns the
// exit code.
int run_fanned_out(const Invocation& in, const CliForm& form, os::StopSignals& signals,
                   bool system_events, station::Ledger* ledger);

}  // namespace qv::cli
