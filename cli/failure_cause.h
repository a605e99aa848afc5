// Turns the system error behind a failed request into the one line a user
// can act on: each cause with its own first words.
#pragma once

#include <string>

#include "platform/os.h"
#include "usb/discovery.h"

namespace qv::cli {

// The whole error line for a failed device request (discovery, open, read or
// write). `outcome` and `selector` tell a missing device from a device that
// is present but not the one chosen with --device.
// `still_present` tells an unplugged device from one whose transfer failed.
std::string device_failure_line(os::ErrorCode code, const usb::DiscoveryOutcome& outcome,
                                const std::string& selector, bool still_present);
// Cause of a data file that could not be opened.
std::string file_failure_cause(os::ErrorCode code);

}  // namespace qv::cli
