// Turns the system error behind a failed request into the few words a user
// can act on, for the command line's one-line error.
#pragma once

#include <string>

#include "platform/os.h"

namespace qv::cli {

// Cause of a failed device request (open, read or write).
std::string device_failure_cause(os::ErrorCode code);
// Cause of a data file that could not be opened.
std::string file_failure_cause(os::ErrorCode code);

}  // namespace qv::cli
