// --rate's pacing as arithmetic on a clock the test drives: how much the
// device may have taken by any moment, whatever the reads' sizes.
#include "sim/rate_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv::sim {
namespace {

using Clock = RateLimit::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(RateLimit, WithoutARateEverythingIsTakenAtOnce) {
  RateLimit none(std::nullopt);
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(none.read_size(262144), 262144u);
  EXPECT_EQ(none.taken(262144, now), now);
}

TEST(RateLimit, ReadsAreAboutFiftyMillisecondsWorthAndNeverEmpty) {
  struct Case {
    std::uint64_t rate;
    std::size_t buffer;
    std::size_t read;
  } const cases[] = {
      {1'000'000, 262144, 50'000},  // full speed: twenty reads a second
      {1, 262144, 1},               // slower than twenty bytes a second
      {19, 262144, 1},
      {1'000'000'000, 262144, 262144},  // the buffer is the limit
      {1'000'000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateLimit(c.rate).read_size(c.buffer), c.read) << c.rate << " " << c.buffer;
  }
}

// A device that reads whatever it may as soon as it may, in reads of mixed
// sizes, has by any moment taken no more than the rate allows since its
// first byte: a write of N bytes takes at least N/rate.
TEST(RateLimit, NothingIsTakenAheadOfTheRate) {
  for (const std::uint64_t rate : {1'000'000ull, 7'777ull, 3ull}) {
    RateLimit limit(rate);
    const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
    Clock::time_point now = start;
    std::uint64_t taken = 0;
    const std::vector<std::size_t> sizes = {1, 12, 4096, 50'000, 7, 262144};
    for (int i = 0; i < 200; ++i) {
      const std::size_t size = limit.read_size(sizes[static_cast<std::size_t>(i) % sizes.size()]);
      now = limit.taken(size, now);
      taken += size;
      const double seconds = std::chrono::duration<double>(now - start).count();
      ASSERT_GE(seconds * static_cast<double>(rate), static_cast<double>(taken) * (1 - 1e-9))
          << "rate " << rate << ", read " << i;
    }
  }
}

TEST(RateLimit, IdleTimeIsNotSavedUpForABurst) {
  RateLimit limit(1000);
  const Clock::time_point start = Clock::now();
  limit.taken(10, start);
  // A minute idle, then 500 bytes: still half a second, not at once.
  const Clock::time_point later = start + std::chrono::minutes(1);
  EXPECT_EQ(limit.taken(500, later), later + milliseconds(500));
  // Bytes that come while earlier ones are still being taken wait their turn.
  EXPECT_EQ(limit.taken(1, later), later + milliseconds(501));
}

TEST(RateLimit, OddSizesRoundUpNeverDown) {
  RateLimit limit(3);
  const Clock::time_point start = Clock::now();
  // One byte at three a second: 333333334 ns, never 333333333.
  EXPECT_EQ(limit.taken(1, start), start + nanoseconds(333'333'334));
}

}  // namespace
}  // namespace qv::sim
