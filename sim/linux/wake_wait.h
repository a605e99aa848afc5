// Waiting inside a Linux transport's serving thread, cut short by its stop
// wake-up (an eventfd).
#pragma once

#include <chrono>

namespace qv::sim {

// Waits until `until`, to the nanosecond rather than the millisecond, so a
// paced device loses no rate to rounding. False when `wake_fd` became
// readable first (the device is told to stop), true when the time came.
bool wait_until_unless_woken(int wake_fd, std::chrono::steady_clock::time_point until);

}  // namespace qv::sim
