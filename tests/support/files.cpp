/*
 * Reads, writes and lists files for the tests, with no error reports: an unreadable file gives an
 * empty text and a folder that cannot be opened an empty list, just as empty ones do.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/wait.h"

namespace qv::test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string recorded(const std::string& path, std::size_t size) {
  std::string got;
  // Each try reads the whole file afresh, so got ends as the last reading, even when that is still
  // too short.
  eventually([&] { return (got = read_file(path)).size() >= size; });
  return got;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace qv::test
