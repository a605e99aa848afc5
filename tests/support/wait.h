// Waiting for a state the test can observe, never for a time.
#pragma once

#include <functional>

namespace qv::test {

// Long enough for a loaded two-core machine under a sanitizer; only reached
// when something hangs.
inline constexpr int kPatienceMs = 10000;

// Checks `condition` until it holds (true) or `patience_ms` have passed
// (false). The time is only a bound for a fault: no test asserts on it.
bool eventually(const std::function<bool()>& condition, int patience_ms = kPatienceMs);

}  // namespace qv::test
