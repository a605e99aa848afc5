#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/files.h"

namespace qv::test {
namespace {

// TMPDIR when set; else memory, where it can be had: a tree of a thousand
// fake devices is made in a blink in memory but can take seconds on a busy
// disk (and sysfs lives in memory too).
std::string base_folder() {
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = base_folder() + "/quorvel-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

void remove_tree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  for (const std::string& name : list_dir(path)) {
    std::string below = path;
    below += '/';
    below += name;
    remove_tree(below);
  }
  rmdir(path.c_str());
}

}  // namespace qv::test
