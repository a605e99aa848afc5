#include "sim/rate_limit.h"

#include <algorithm>

namespace qv::sim {
namespace {

// One read's share of a second: 50 ms keeps the waits short and the reads
// few (twenty a second at any rate).
constexpr std::uint64_t kReadsPerSecond = 20;

}  // namespace

RateLimit::RateLimit(std::optional<std::uint64_t> bytes_per_second) : rate_(bytes_per_second) {}

std::size_t RateLimit::read_size(std::size_t buffer) const {
  if (!rate_ || buffer == 0) return buffer;
  const std::uint64_t share = std::max<std::uint64_t>(1, *rate_ / kReadsPerSecond);
  return static_cast<std::size_t>(std::min<std::uint64_t>(buffer, share));
}

RateLimit::Clock::time_point RateLimit::taken(std::size_t size, Clock::time_point now) {
  if (!rate_) return now;
  // Whole nanoseconds, rounded up so the rate is never exceeded; a read's
  // size times 10^9 stays far inside 64 bits.
  const std::uint64_t nanoseconds =
      (static_cast<std::uint64_t>(size) * 1'000'000'000u + *rate_ - 1) / *rate_;
  free_at_ = std::max(free_at_, now) + std::chrono::nanoseconds(nanoseconds);
  return free_at_;
}

}  // namespace qv::sim
