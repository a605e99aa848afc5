// Turns the system error behind a failed request into the one line a user
// can act on: each cause with its own first words.
#pragma once

#include <string>

#include "platform/os.h"
#include "usb/request_status.h"

namespace qv::cli {

// The whole error line for a failed device request (discovery, open, read or
// write). `selector` is the device chosen with --device, if any.
// `still_present` tells an unplugged device from one whose transfer failed.
std::string device_failure_line(const usb::Failure& failure, const std::string& selector,
                                bool still_present);
// Cause of a data file that could not be opened.
std::string file_failure_cause(os::ErrorCode code);
// A send's file that holds no byte: nothing is sent, and that is a failure.
std::string empty_file_line(const std::string& path);

// The line of a run on one attachment (watch, --device all) that is no
// longer listed when the run looks for it, though others may be.
inline constexpr char kUnplugged[] = "Unplugged.";

}  // namespace qv::cli
