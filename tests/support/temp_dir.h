// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace qv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes `path` and, for a folder, everything below it; links are removed,
// never followed.
void remove_tree(const std::string& path);

}  // namespace qv::test
