// Where the command line's trace lines go with --trace.
#pragma once

#include <string>

namespace qv::cli {

// Writes one trace line to standard error, whole, and to the debugger output
// channel where that is somewhere else, so a debug-output viewer sees what
// the dialog program would show it.
void console_trace(const char* line);

// Writes the lines a device's run captured (ThreadTraceCapture), each as
// console_trace() does.
void print_captured_trace(const std::string& captured);

}  // namespace qv::cli
