// Paces a device's take of the host's bytes to --rate, as a real device's
// link does: the host's writes then take as long as they would on one. Free
// of any operating-system call; each transport waits by its own means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv::sim {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // No rate: bytes are taken as fast as they come.
  explicit RateLimit(std::optional<std::uint64_t> bytes_per_second);

  // How much one read may take out of a `buffer`-byte buffer: all of it
  // without a rate, else about 50 ms' worth (at least one byte), so a slow
  // rate waits in short steps instead of one long one after a big read.
  std::size_t read_size(std::size_t buffer) const;

  // Counts `size` bytes read at `now` and returns when the device has taken
  // them: the device holds them until then (they are not counted, recorded
  // or answered before), so whoever watches it sees no more than the rate
  // from the first byte on. Time the device spent idle is not saved up: a
  // burst after a pause is paced like any other.
  Clock::time_point taken(std::size_t size, Clock::time_point now);

 private:
  const std::optional<std::uint64_t> rate_;
  Clock::time_point free_at_{};
};

}  // namespace qv::sim
