#include "platform/console.h"

#include <io.h>
#include <stdio.h>

namespace qv::os {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

// Trace lines go to OutputDebugStringA, which a debugger or a debug-output
// viewer shows, never the console.
bool debug_output_is_stderr() { return false; }

}  // namespace qv::os
