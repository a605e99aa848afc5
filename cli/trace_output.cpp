#include "cli/trace_output.h"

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

void print_captured_trace(const std::string& captured) {
  std::size_t start = 0;
  while (start < captured.size()) {
    const std::size_t end = captured.find('\n', start);
    const std::string line = captured.substr(start, end - start);
    console_trace(line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace qv::cli
