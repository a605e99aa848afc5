#include "platform/console.h"

#include <unistd.h>

namespace qv::os {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// Linux has no debugger output channel; the backend writes trace lines to
// standard error.
bool debug_output_is_stderr() { return true; }

}  // namespace qv::os
