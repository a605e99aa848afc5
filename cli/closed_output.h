// Output into a closed pipe (`quorvel-cli ... | head -1`, its reader gone)
// ends the run the way a stop does: the transfers under way are cancelled,
// the program cleans up after itself (a simulated device's folder) and exits
// with kOutputClosed, as a shell reports a program a broken pipe ended.
#pragma once

#include <cstdio>
#include <functional>

namespace qv::cli {

// What a closed output does: the stop of the run under way. It must be
// quick and write nothing; replaced (by {} at the end of the run) only once
// no call of the one before is under way.
void on_output_closed(std::function<void()> stop);
// After a write (or flush) on `out`: when it failed because the pipe has
// no reader, the stop is called (once for the whole program).
void check_output(std::FILE* out);
// The same for a write past the C library that failed with `error` (errno).
void check_output_error(int error);
// Some output found its pipe closed.
bool output_closed();

}  // namespace qv::cli
