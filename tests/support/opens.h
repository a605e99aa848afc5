// How often a file or folder is opened, by anyone, counted by inotify: the
// sign that a program has read it (a folder: listed it) once more. Opens
// that follow each other before they are counted fold into one event
// (inotify's rule): the count is never more than happened, so a wait on it
// is safe, but it is no exact count of close opens.
#pragma once

#include <string>

namespace qv::test {

class Opens {
 public:
  // Counting starts now; not at all when `path` cannot be watched.
  explicit Opens(const std::string& path);
  ~Opens();
  Opens(const Opens&) = delete;
  Opens& operator=(const Opens&) = delete;

  bool counting() const { return fd_ >= 0; }
  // The opens so far.
  int count();
  // Waits until there have been `total` opens; false when patience runs out.
  bool wait_for(int total);

 private:
  int fd_ = -1;
  int count_ = 0;
};

}  // namespace qv::test
