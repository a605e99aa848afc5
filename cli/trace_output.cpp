#include "cli/trace_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/closed_output.h"
#include "platform/console.h"
#include "platform/os.h"

namespace qv::cli {

void console_trace(const char* line) {
  std::size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  std::string out(line, n);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  check_output(stderr);
  if (!os::debug_output_is_stderr()) os::backend().debug_output(line);
}

void write_captured_trace(const std::string& captured) {
  std::string out;
  std::size_t start = 0;
  while (start < captured.size()) {
    const std::size_t end = captured.find('\n', start);
    std::string line = captured.substr(start, end - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!os::debug_output_is_stderr()) os::backend().debug_output(line.c_str());
    out += line + '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!os::write_stderr(out.data(), out.size())) check_output_error(errno);
}

void print_captured_trace(const std::string& captured) {
  std::size_t start = 0;
  while (start < captured.size()) {
    const std::size_t end = captured.find('\n', start);
    const std::string line = captured.substr(start, end - start);
    console_trace(line.c_str());
    // Without this stop, npos + 1 would wrap to 0 and the text would start over endlessly.
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace qv::cli
