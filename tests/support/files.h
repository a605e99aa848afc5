// Whole files and folder listings, for setting up and checking what a test
// works on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::test {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// The file's bytes once it holds at least `size` of them, or what it holds
// when patience runs out: a device may still be taking in (and recording)
// what a program wrote when the program ends.
std::string recorded(const std::string& path, std::size_t size);
// Replaces the file's content (made if missing).
void write_file(const std::string& path, const std::string& content);
// True when anything (even a dangling link) is at `path`.
bool exists(const std::string& path);
// The names in a folder, without "." and "..", in no particular order.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace qv::test
