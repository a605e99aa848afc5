#include "platform/console.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace qv::os {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

// Windows 10 and later take the sequences once asked to; older consoles
// refuse, and then lines are only written once they are final.
bool stdout_takes_cursor_moves() {
  if (!stdout_is_terminal()) return false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Trace lines go to OutputDebugStringA, which a debugger or a debug-output
// viewer shows, never the console.
bool debug_output_is_stderr() { return false; }

}  // namespace qv::os
