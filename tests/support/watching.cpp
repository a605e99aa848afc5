#include "tests/support/watching.h"

#include <signal.h>
#include <sys/inotify.h>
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

LookCounter::LookCounter(const std::string& root) {
  const std::string folder = root + "/sys/class/usbmisc";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

LookCounter::~LookCounter() {
  if (fd_ >= 0) close(fd_);
}

int LookCounter::begun() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = fd_ >= 0 ? read(fd_, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The folder itself opened (for its entries), not a file in it.
      if ((event->mask & IN_OPEN) != 0 && event->len == 0) ++begun_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return begun_;
}

bool LookCounter::wait_begun(int count) {
  return counting() && eventually([&] { return begun() >= count; });
}

bool LookCounter::wait_whole(int whole) {
  // A look under way now may have begun before the call: the next one
  // starts whole ones.
  return wait_begun(begun() + whole + 1);
}

Watching::Watching(const std::string& root, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env)
    : looks_(root), child_(argv, env) {
  // The listing at its start, its first look, and the second begun.
  ready_ = child_.started() && looks_.wait_begun(3);
}

}  // namespace qv::test
