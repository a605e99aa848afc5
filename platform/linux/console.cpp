#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qv::os {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool stdout_takes_cursor_moves() {
  const char* term = std::getenv("TERM");
  return stdout_is_terminal() && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void restore_console_mode() {}

int terminal_columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int terminal_rows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_stdout(const char* data, std::size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}

bool write_stderr(const char* data, std::size_t size) {
  return write_all(STDERR_FILENO, data, size);
}

// The process's own descriptor 0, whatever it is: a pipe, a file, <(...).
const char* standard_input_path() { return "/dev/stdin"; }

void ignore_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// A Linux terminal takes UTF-8, and a line ends in LF already.
void show_text_on_console() {}
void restore_console() {}
void stdout_binary() {}

// Linux has no debugger output channel; the backend writes trace lines to
// standard error.
bool debug_output_is_stderr() { return true; }

}  // namespace qv::os
