// The console control handler StopSignals sets (stop_signals.cpp), callable
// as the system calls it: tests play a console closed after a Ctrl-C, or a
// log-off, which Wine cannot make happen from a script.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace qv::os::win32 {

// Counts a Ctrl-C, Ctrl-Break, close or shut-down as a stop request (a
// close or shut-down after a stop is that same stop, and is held until the
// program is done); a log-off is none. Always TRUE: taken.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace qv::os::win32
