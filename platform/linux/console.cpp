#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qv::os {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stdout_takes_cursor_moves() {
  const char* term = std::getenv("TERM");
  return stdout_is_terminal() && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int terminal_columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// A Linux terminal takes UTF-8, and a line ends in LF already.
void show_text_on_console() {}
void restore_console() {}
void stdout_binary() {}

// Linux has no debugger output channel; the backend writes trace lines to
// standard error.
bool debug_output_is_stderr() { return true; }

}  // namespace qv::os
