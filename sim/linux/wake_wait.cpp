/*
 * Sleeps in ppoll() with the time left as its timeout, then measures again, so a signal or an
 * early return shortens nothing.
 */
#include "sim/linux/wake_wait.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

namespace qv::sim {

bool wait_until_unless_woken(int wake_fd, std::chrono::steady_clock::time_point until) {
  while (true) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec timeout = {static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
    struct pollfd wake = {wake_fd, POLLIN, 0};
    const int ready = ppoll(&wake, 1, &timeout, nullptr);
    // Any failure but an interrupted call ends the wait just as a wake-up does.
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return false;
  }
}

}  // namespace qv::sim
