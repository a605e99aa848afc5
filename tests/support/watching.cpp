#include "tests/support/watching.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "tests/support/wait.h"

namespace qv::test {

Stopped stop_child(Child& child, int signal_number) {
  Stopped stopped;
  const auto signalled = std::chrono::steady_clock::now();
  if (!child.started() || kill(child.pid(), signal_number) != 0) return stopped;
  // A stop that hangs is killed after the patience; one that is only slow
  // shows in took_ms.
  stopped.outcome = child.finish(kPatienceMs);
  stopped.took_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - signalled)
                                         .count());
  return stopped;
}

std::string LookCounter::made_folder(const std::string& root) {
  const std::string folder = root + "/sys/class/usbmisc";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

bool LookCounter::wait_whole(int whole) {
  // A look under way now may have begun before the call: the next one
  // starts whole ones.
  return wait_begun(begun() + whole + 1);
}

Watching::Watching(const std::string& root, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, int in_fd)
    : looks_(root), child_(argv, env, in_fd) {
  // The listing at its start, its first look, and the second begun.
  ready_ = child_.started() && looks_.wait_begun(3);
}

}  // namespace qv::test
