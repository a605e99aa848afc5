// Reading what a program wrote to standard error: its trace lines
// ("@~@ : message") and the lines meant for the user.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

using Lines = std::vector<std::string>;

// The trace messages, prefix removed, in order.
Lines trace_of(const std::string& err);
// Everything but the trace: what a user without --trace reads.
std::string user_lines(const std::string& err);

long count(const Lines& lines, const std::string& line);
bool contains(const Lines& lines, const std::string& line);
bool contains_prefix(const Lines& lines, const std::string& prefix);

}  // namespace qv::test
