// The device watch on the real system: which way it watches, how long an idle
// wait lasts, and that stop() ends a wait at once whichever way it watches.
#include "platform/device_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qv::os {
namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

long long timed_wait(DeviceWatch& watch) {
  const Clock::time_point start = Clock::now();
  watch.wait();
  return ms_since(start);
}

// Windows 8 and later tell of device interfaces coming and going; Windows 7
// and Wine 8.0 have no such call.
bool system_tells_of_devices() {
  const HMODULE cfgmgr32 = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (cfgmgr32 == nullptr) return false;
  const bool tells = GetProcAddress(cfgmgr32, "CM_Register_Notification") != nullptr;
  FreeLibrary(cfgmgr32);
  return tells;
}

// Idle, a wait is neither a spin nor a sleep without end.
void expect_a_look_once_a_second(DeviceWatch& watch) {
  EXPECT_STREQ(watch.how(), "a look once a second");
  for (int i = 0; i < 2; ++i) {
    const long long took = timed_wait(watch);
    EXPECT_GE(took, 900) << "wait " << i;
    EXPECT_LE(took, 3000) << "wait " << i;
  }
}

TEST(DeviceWatch, ASimulatedRootIsLookedForOnceASecond) {
  const std::unique_ptr<DeviceWatch> watch = make_device_watch(false);
  expect_a_look_once_a_second(*watch);
}

TEST(DeviceWatch, SystemDevicesAreHeardOfWhereTheSystemTells) {
  const std::unique_ptr<DeviceWatch> watch = make_device_watch(true);
  if (!system_tells_of_devices()) {
    expect_a_look_once_a_second(*watch);
    return;
  }
  EXPECT_STREQ(watch->how(), "device interface notifications");
  // No printer comes or goes here: the wait lasts until stopped.
  std::thread stopper([&] {
    Sleep(2500);
    watch->stop();
  });
  EXPECT_GE(timed_wait(*watch), 2400);
  stopper.join();
}

class DeviceWatchStop : public ::testing::TestWithParam<bool> {};

TEST_P(DeviceWatchStop, EndsAWaitUnderWayAndEveryLaterOneAtOnce) {
  const std::unique_ptr<DeviceWatch> watch = make_device_watch(GetParam());
  EXPECT_FALSE(watch->stopped());
  std::thread stopper([&] {
    Sleep(200);
    watch->stop();
  });
  // Well before the second a look would take.
  EXPECT_LT(timed_wait(*watch), 800);
  stopper.join();
  EXPECT_TRUE(watch->stopped());
  EXPECT_LT(timed_wait(*watch), 200);
  EXPECT_LT(timed_wait(*watch), 200);
}

std::string stop_case_name(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "SystemDevices" : "SimulatedRoot";
}

INSTANTIATE_TEST_SUITE_P(SystemEvents, DeviceWatchStop, ::testing::Bool(), stop_case_name);

}  // namespace
}  // namespace qv::os
