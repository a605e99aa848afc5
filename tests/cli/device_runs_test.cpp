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

// Polls `done` until it holds; the test's own time limit ends a hang.
template <typename Done>
void wait_until(Done done) {
  while (!done()) std::this_thread::sleep_for(milliseconds(5));
}

TEST(DeviceRuns, AStopCancelsTheChannelsUnderWayAndEveryLaterOne) {
  DeviceRuns runs;
  usb::CUSB first;
  std::atomic<bool> attached{false};
  runs.start([&](DeviceRuns::Control& control) {
    control.attach(first);
    attached = true;
    // A transfer under way ends only when its channel is cancelled.
    wait_until([&] { return first.cancelled(); });
    control.detach();
  });
  wait_until([&] { return attached.load(); });
  runs.stop();
  runs.wait_all();
  EXPECT_TRUE(first.cancelled());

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
  runs.start([&](DeviceRuns::Control&) { wait_until([&] { return release.load(); }); });
  for (int i = 0; i < 50; ++i) runs.start([](DeviceRuns::Control&) {});
  // Fifty runs ended while one is still under way: only that one is held.
  wait_until([&] { return runs.count() == 1; });
  release = true;
  runs.wait_all();
  EXPECT_EQ(runs.count(), 0u);
}

TEST(DeviceRuns, APauseEndsAtTheStop) {
  DeviceRuns runs;
  std::atomic<bool> pausing{false};
  bool paused_through = true;
  runs.start([&](DeviceRuns::Control& control) {
    pausing = true;
    paused_through = control.pause(std::chrono::hours(1));
  });
  wait_until([&] { return pausing.load(); });
  runs.stop();
  runs.wait_all();
  EXPECT_FALSE(paused_through);
}

}  // namespace
}  // namespace qv::test
