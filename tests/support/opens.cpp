/*
 * Counts IN_OPEN events from a non-blocking inotify descriptor; wait_for() polls count(), which
 * drains the queue and adds to a running total.
 */
#include "tests/support/opens.h"

#include <sys/inotify.h>
#include <unistd.h>

#include "tests/support/wait.h"

namespace qv::test {

Opens::Opens(const std::string& path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

Opens::~Opens() {
  if (fd_ >= 0) close(fd_);
}

int Opens::count() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = fd_ >= 0 ? read(fd_, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    // One read can bring several events of differing sizes; each is its header plus len bytes of
    // name, so the next starts right after.
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The watched path itself (a folder: listed), not a file in it.
      if ((event->mask & IN_OPEN) != 0 && event->len == 0) ++count_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return count_;
}

bool Opens::wait_for(int total) {
  return counting() && eventually([&] { return count() >= total; });
}

}  // namespace qv::test
