#include "cli/device_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "usb/usb_channel.h"

namespace qv::test {
namespace {

using cli::DeviceRuns;
using std::chrono::milliseconds;

// Long enough for a loaded machine under a sanitizer; only reached when the
// run under test hangs, which then fails the test instead of ctest's limit.
constexpr int kPatienceMs = 10000;

// Polls `done` until it holds (true) or the patience has run out (false).
template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(kPatienceMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

TEST(DeviceRuns, AStopCancelsTheChannelsUnderWayAndEveryLaterOne) {
  DeviceRuns runs;
  usb::CUSB first;
  std::atomic<bool> attached{false};
  std::atomic<bool> cancelled_while_attached{false};
  std::atomic<bool> stopped_seen{false};
  runs.start([&](DeviceRuns::Control& control) {
    control.attach(first);
    attached = true;
    // A transfer under way ends only when its channel is cancelled; one
    // that is not gives up after the patience, and the test fails then.
    cancelled_while_attached = eventually([&] { return first.cancelled(); });
    stopped_seen = control.stopped();
    control.detach();
  });
  ASSERT_TRUE(eventually([&] { return attached.load(); }));
  EXPECT_FALSE(first.cancelled()) << "cancelled before any stop";
  runs.stop();
  runs.wait_all();
  EXPECT_TRUE(cancelled_while_attached) << "the stop did not reach the run's channel";
  EXPECT_TRUE(stopped_seen);

  // A run that attaches after the stop finds its channel cancelled at once.
  usb::CUSB later;
  runs.start([&](DeviceRuns::Control& control) {
    control.attach(later);
    EXPECT_TRUE(control.stopped());
    control.detach();
  });
  runs.wait_all();
  EXPECT_TRUE(later.cancelled());
}

TEST(DeviceRuns, ARunEndedIsJoinedWithoutWaitingForTheRest) {
  DeviceRuns runs;
  std::atomic<bool> release{false};
  runs.start([&](DeviceRuns::Control&) { eventually([&] { return release.load(); }); });
  for (int i = 0; i < 50; ++i) runs.start([](DeviceRuns::Control&) {});
  // Fifty runs ended while one is still under way: only that one is held.
  const bool only_one_held = eventually([&] { return runs.count() == 1; });
  release = true;
  runs.wait_all();
  EXPECT_TRUE(only_one_held) << runs.count() << " held";
  EXPECT_EQ(runs.count(), 0u);
}

TEST(DeviceRuns, APauseEndsAtTheStop) {
  DeviceRuns runs;
  std::atomic<bool> pausing{false};
  bool paused_through = true;
  runs.start([&](DeviceRuns::Control& control) {
    pausing = true;
    // Past the patience only when the stop never ended it.
    paused_through = control.pause(milliseconds(kPatienceMs));
  });
  ASSERT_TRUE(eventually([&] { return pausing.load(); }));
  runs.stop();
  runs.wait_all();
  EXPECT_FALSE(paused_through);
}

}  // namespace
}  // namespace qv::test
