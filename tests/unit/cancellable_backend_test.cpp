// The cancel the system relies on, over a bare system cancel that ends only
// what is under way (the fake, as Windows' CancelIoEx): what it reports while
// a call is still inside the driver, and a handle's value coming back for the
// next open at once.
#include "platform/cancellable_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/unit/fake_backend.h"

namespace qv::test {
namespace {

constexpr char kPipePath[] = "\\\\?\\usb#vid_0525&pid_a701#QV0001#{guid}\\PIPE01";

// Long enough for a loaded machine under a sanitizer; reached only when the
// call under test hangs.
constexpr std::chrono::milliseconds kPatience{10000};
// The cancel's limit in these tests: short, since its length is not what
// they check.
constexpr std::chrono::milliseconds kReach{50};

os::Handle open_pipe(os::Backend& layer) {
  return layer.create_file(kPipePath, os::kGenericRead | os::kGenericWrite, 0, os::kOpenExisting,
                           0);
}

// A cancel that says it ended the transfers on a handle while one is still
// inside the driver would leave its caller waiting on that transfer: the
// report is a time-out then, and the blocking write it could not end is
// given up on, so its caller returns.
TEST(CancellableBackend, ACancelReportsATimeOutWhileTheDriverStillHoldsACall) {
  struct Case {
    const char* what;
    bool write_under_way;
    bool driver_ends_it_on_cancel;
    bool cancel_reports;
    os::ErrorCode cancel_error;
    std::size_t given_up;
  };
  const Case cases[] = {
      {"nothing under way", false, false, true, 1234, 0},
      {"a write the driver ends on the cancel", true, true, true, 1234, 0},
      {"a write the driver holds", true, false, false, os::kErrorTimeout, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBackend system;
    system.cancel_sticks = false;
    system.hold_blocking_writes = true;
    system.held_writes_end_on_cancel = c.driver_ends_it_on_cancel;
    os::CancellableBackend layer(system, kReach);
    const os::Handle pipe = open_pipe(layer);
    ASSERT_TRUE(os::is_valid(pipe));

    bool write_ok = true;
    os::ErrorCode write_error = 0;
    std::uint32_t write_done = 99;
    std::thread writer;
    if (c.write_under_way) {
      writer = std::thread([&] {
        write_ok = layer.write_file(pipe, "abcdef", 6, &write_done, nullptr);
        write_error = layer.last_error();
      });
      ASSERT_TRUE(system.wait_held_writes(1, kPatience));
    }
    layer.set_last_error(1234);
    const bool reported = layer.cancel_io(pipe);
    const os::ErrorCode cancel_error = layer.last_error();
    if (writer.joinable()) writer.join();

    EXPECT_EQ(reported, c.cancel_reports);
    EXPECT_EQ(cancel_error, c.cancel_error);
    EXPECT_EQ(layer.writes_given_up(), c.given_up);
    if (c.write_under_way) {
      EXPECT_FALSE(write_ok);
      EXPECT_EQ(write_error, os::kErrorOperationAborted);
      EXPECT_EQ(write_done, 0u);
    }
    // The cancel sticks: the next write fails at once, reaching no driver.
    std::uint32_t done = 0;
    EXPECT_FALSE(layer.write_file(pipe, "x", 1, &done, nullptr));
    EXPECT_EQ(layer.last_error(), os::kErrorOperationAborted);

    EXPECT_TRUE(layer.close_handle(pipe));
    system.release_held_writes();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (layer.writes_given_up() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(layer.writes_given_up(), 0u);
    EXPECT_TRUE(system.open_handles.empty()) << "the handle closes once the driver lets go";
  }
}

// The system hands a closed handle's value to the next open at once, maybe
// another run's on another thread, right after the close and before the
// closing call has returned: that run's handle must not start out cancelled.
TEST(CancellableBackend, AHandleValueClosedAfterACancelComesBackUncancelled) {
  FakeBackend system;
  system.cancel_sticks = false;
  os::CancellableBackend layer(system, kReach);
  const os::Handle first = open_pipe(layer);
  ASSERT_TRUE(layer.cancel_io(first));
  std::uint32_t done = 0;
  ASSERT_FALSE(layer.write_file(first, "x", 1, &done, nullptr)) << "the cancel sticks";

  os::Handle next = os::kNoHandle;
  bool next_wrote = false;
  os::ErrorCode next_error = 0;
  system.after_close = [&](os::Handle) {
    system.after_close = nullptr;
    next = open_pipe(layer);
    next_wrote = layer.write_file(next, "abc", 3, &done, nullptr);
    next_error = layer.last_error();
  };
  ASSERT_TRUE(layer.close_handle(first));

  ASSERT_EQ(next, first) << "the fake hands the value out again at once";
  EXPECT_TRUE(next_wrote) << "the next run's first write failed with " << next_error;
  EXPECT_TRUE(layer.write_file(next, "def", 3, &done, nullptr));
  EXPECT_EQ(system.written, "abcdef");
  EXPECT_TRUE(layer.close_handle(next));
}

}  // namespace
}  // namespace qv::test
