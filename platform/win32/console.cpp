#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qv::os {
namespace {

// The console's output mode before the program changed it, given back at
// exit: the console outlives the program, and the shell's own output must
// not inherit the program's settings.
DWORD g_saved_mode = 0;
HANDLE g_changed_console = INVALID_HANDLE_VALUE;

void restore_at_exit() { restore_console_mode(); }

// The console's code page before the program set UTF-8; 0 when untouched.
std::atomic<UINT> original_code_page{0};

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void put_back_code_page() {
  const UINT page = original_code_page.exchange(0);
  if (page != 0) SetConsoleOutputCP(page);
}

}  // namespace

// The program's text is UTF-8 (its manifest makes it the process's code
// page); a console shows the bytes it is given in its own output code page
// (an OEM one: 437, 850, ...), where "QVé01" came out as "QVÃ©01".
void show_text_on_console() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT page = GetConsoleOutputCP();
  if (page == 0 || page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  original_code_page.store(page);
  std::atexit(put_back_code_page);
}

void restore_console() {
  put_back_code_page();
  restore_console_mode();
}

void stdout_binary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

void restore_console_mode() {
  if (g_changed_console != INVALID_HANDLE_VALUE) SetConsoleMode(g_changed_console, g_saved_mode);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// Windows 10 and later take the sequences once asked to; older consoles
// refuse, and then lines are only written once they are final.
bool stdout_takes_cursor_moves() {
  if (!stdout_is_terminal()) return false;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (g_changed_console == INVALID_HANDLE_VALUE) {
    g_saved_mode = mode;
    g_changed_console = out;
    std::atexit(restore_at_exit);
  }
  return true;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int terminal_rows() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

namespace {

bool write_all(DWORD which, const char* data, std::size_t size) {
  const HANDLE out = GetStdHandle(which);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool write_stdout(const char* data, std::size_t size) {
  return write_all(STD_OUTPUT_HANDLE, data, size);
}

bool write_stderr(const char* data, std::size_t size) {
  return write_all(STD_ERROR_HANDLE, data, size);
}

// An anonymous pipe has no name CreateFile opens.
const char* standard_input_path() { return nullptr; }

// Windows has no SIGPIPE: a write into a closed pipe fails by itself.
void ignore_closed_pipes() {}

// Trace lines go to OutputDebugStringA, which a debugger or a debug-output
// viewer shows, never the console.
bool debug_output_is_stderr() { return false; }

}  // namespace qv::os
