// The few facts about the process's console the command line needs.
#pragma once

namespace qv::os {

// Standard output is an interactive terminal (progress lines make sense).
bool stdout_is_terminal();

// The backend's debugger output channel is standard error itself (so a
// program that shows trace lines there must not hand them over twice).
bool debug_output_is_stderr();

}  // namespace qv::os
