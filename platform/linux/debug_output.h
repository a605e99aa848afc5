// Where trace lines go on Linux, which has no debugger output channel:
// standard error, one line per write so lines of several threads stay whole.
#pragma once

namespace qv::os::linux_impl {

void debug_output(const char* line);

}  // namespace qv::os::linux_impl
