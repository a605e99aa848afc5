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
// The same, written past the C library's stream (see os::write_stderr), so
// that a thread blocked on a stopped terminal holds no lock the rest of the
// program (its exit included) may need.
void write_captured_trace(const std::string& captured);

}  // namespace qv::cli
