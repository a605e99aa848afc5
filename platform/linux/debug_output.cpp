#include "platform/linux/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::os::linux_impl {

void debug_output(const char* line) {
  if (line == nullptr) return;
  std::size_t length = std::strlen(line);
  // Trace messages may carry their own "\r\n"; the terminal gets one "\n".
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  std::string text;
  try {
    text.reserve(length + 1);
    text.append(line, length);
    text.push_back('\n');
  } catch (...) {
    return;  // no memory: a lost trace line must not take the program down
  }
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace qv::os::linux_impl
