/*
 * Splits captured error output into trace lines and the rest, and searches the trace. trace_of
 * cuts the prefix off, so the searches take bare text; user_lines leaves its lines whole. Both ask
 * is_trace, so a line lands in exactly one of them.
 */
#include "tests/support/trace_lines.h"

#include <algorithm>
#include <sstream>

namespace qv::test {
namespace {

constexpr char kTracePrefix[] = "@~@ : ";
constexpr std::size_t kTracePrefixSize = sizeof kTracePrefix - 1;

bool is_trace(const std::string& line) { return line.rfind(kTracePrefix, 0) == 0; }

}  // namespace

Lines trace_of(const std::string& err) {
  Lines out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (is_trace(line)) out.push_back(line.substr(kTracePrefixSize));
  }
  return out;
}

std::string user_lines(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // A last line without a line end gains one here.
    if (!is_trace(line)) out += line + "\n";
  }
  return out;
}

long count(const Lines& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

bool contains(const Lines& lines, const std::string& line) { return count(lines, line) > 0; }

// An empty prefix matches any line, but an empty list still gives false.
bool contains_prefix(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace qv::test
