// Error texts, the per-thread last error, events and waits, and SetupAPI on a
// machine without the device, through the Win32 backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/os.h"
#include "usb/device_contract.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qv::os {
namespace {

// Windows and Wine word their texts differently: only whether a text exists
// is checked, never its wording.
struct MessageCase {
  ErrorCode code;
  bool has_text;
};

std::string case_name(const ::testing::TestParamInfo<MessageCase>& info) {
  char name[16];
  std::snprintf(name, sizeof name, "Code%lX", static_cast<unsigned long>(info.param.code));
  return name;
}

class SystemMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SystemMessage, ExistsExactlyForKnownCodes) {
  Backend& os = native_backend();
  std::string text = "unchanged";
  os.set_last_error(1234);
  EXPECT_EQ(os.system_message(GetParam().code, text), GetParam().has_text);
  if (GetParam().has_text) {
    EXPECT_GT(text.size(), 1u);
    // The line end is left for the caller to trim.
    EXPECT_EQ(text.back(), '\n');
  }
  // A lookup between a failing call and its error code changes nothing.
  EXPECT_EQ(os.last_error(), 1234u);
}

INSTANTIATE_TEST_SUITE_P(Codes, SystemMessage,
                         ::testing::Values(MessageCase{kErrorFileNotFound, true},
                                           MessageCase{kErrorAccessDenied, true},
                                           MessageCase{kErrorIoPending, true},
                                           MessageCase{0x80040201u, false}),
                         case_name);

TEST(LastError, BelongsToTheThread) {
  Backend& os = native_backend();
  // Starting and joining threads makes system calls of its own: both threads
  // set their codes while the other is alive and idle.
  std::atomic<int> step{0};
  ErrorCode seen_there = 1;
  std::thread other([&] {
    os.set_last_error(kErrorIoPending);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen_there = os.last_error();
  });
  while (step != 1) std::this_thread::yield();
  os.set_last_error(kErrorNoMoreItems);
  const ErrorCode seen_here = os.last_error();
  step = 2;
  other.join();
  EXPECT_EQ(seen_here, kErrorNoMoreItems);
  EXPECT_EQ(seen_there, kErrorIoPending);
}

TEST(DebugOutput, LeavesTheLastErrorAlone) {
  Backend& os = native_backend();
  os.set_last_error(kErrorIoPending);
  os.debug_output("@~@ : line from the Win32 backend test\n");
  EXPECT_EQ(os.last_error(), kErrorIoPending);
}

TEST(Events, ManualResetStaysSetUntilReset) {
  Backend& os = native_backend();
  const Handle event = os.create_event(true, false);
  ASSERT_TRUE(is_valid(event));
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitTimeout);
  ASSERT_TRUE(os.set_event(event));
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitObject0);
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitObject0);
  ASSERT_TRUE(os.reset_event(event));
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitTimeout);
  EXPECT_TRUE(os.close_handle(event));
}

TEST(Events, AutoResetWakesOneWait) {
  Backend& os = native_backend();
  const Handle event = os.create_event(false, true);
  ASSERT_TRUE(is_valid(event));
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitObject0);
  EXPECT_EQ(os.wait_for_single_object(event, 0), kWaitTimeout);
  EXPECT_TRUE(os.close_handle(event));
}

TEST(Events, SetFromAnotherThreadEndsAWait) {
  Backend& os = native_backend();
  const Handle event = os.create_event(true, false);
  ASSERT_TRUE(is_valid(event));
  std::thread other([&] {
    os.sleep(20);
    os.set_event(event);
  });
  EXPECT_EQ(os.wait_for_single_object(event, kInfinite), kWaitObject0);
  other.join();
  os.close_handle(event);
}

TEST(Handles, ClosingAnInvalidHandleFails) {
  Backend& os = native_backend();
  EXPECT_FALSE(os.close_handle(kNoHandle));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  EXPECT_EQ(os.wait_for_single_object(kNoHandle, 0), kWaitFailed);
}

// No printer is attached where the tests run.
class SetupApiWithoutDevice : public ::testing::Test {
 protected:
  Backend& os = native_backend();
};

TEST_F(SetupApiWithoutDevice, PrinterClassListsNothing) {
  const Handle set =
      os.get_class_devs(usb::kPrinterInterfaceClass, kDigcfPresent | kDigcfDeviceInterface);
  ASSERT_NE(set, kInvalidHandle) << "error " << os.last_error();
  DeviceInterfaceData data;
  EXPECT_FALSE(os.enum_device_interfaces(set, usb::kPrinterInterfaceClass, 0, &data));
  EXPECT_EQ(os.last_error(), kErrorNoMoreItems);
  EXPECT_TRUE(os.destroy_device_info_list(set));
}

TEST_F(SetupApiWithoutDevice, InterfaceLocationIsThePathItself) {
  const std::string path =
      std::string("\\\\?\\usb#vid_0525&pid_a701#1#") + usb::kPrinterInterfaceClassText;
  EXPECT_EQ(os.interface_location(path.c_str()), path);
}

}  // namespace
}  // namespace qv::os
