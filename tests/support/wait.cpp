/*
 * Polls a condition every two milliseconds until it holds or the time runs out.
 */
#include "tests/support/wait.h"

#include <chrono>
#include <thread>

namespace qv::test {

bool eventually(const std::function<bool()>& condition, int patience_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  // Checked before the clock, so even zero patience gives one try.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qv::test
