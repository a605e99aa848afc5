#include "usb/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/unit/fake_system.h"
#include "trace/debug_trace.h"
#include "usb/thread_device.h"
#include "usb/usb_channel.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;

class DiscoveryTest : public FakeSystemTest {
 protected:
  // Copies the buffer out whatever the result, so after a failure the path is what the walk left
  // there. Only the return value tells whether a device was found.
  bool find(std::string* path = nullptr) {
    char buf[usb::kPathBufferSize];
    const bool found = usb::GetUsbDeviceFileName(buf, &outcome);
    if (path != nullptr) *path = buf;
    return found;
  }
  usb::DiscoveryOutcome outcome;
};

TEST_F(DiscoveryTest, SkipsAnotherVendorAndTakesTheDevice) {
  os.interfaces = {kOtherPath, kDevicePath};
  std::string path;
  ASSERT_TRUE(find(&path));
  EXPECT_EQ(path, kDevicePath);
  const std::string dev = kDevicePath, other = kOtherPath;
  // Each path examined traces its name and then a verdict. In the last line, 1 is the device's
  // index, behind the other vendor's at 0, and 8 is the capacity counter.
  EXPECT_EQ(messages(), (Lines{">> GetUsbDeviceFileName()\n", "devName=" + other,
                               "Fail to open " + other + "\n", "devName=" + dev,
                               "Success to open " + dev + "\n", "1/8, outNameBuf=" + dev}));
  // Only the matching interface is opened, for reading and writing, shared.
  ASSERT_EQ(os.opened_paths, Lines{dev});
  EXPECT_EQ(os.open_shares[0], os::kShareRead | os::kShareWrite);
  EXPECT_EQ(os.open_flags[0], 0u);
  EXPECT_TRUE(os.open_handles.empty()) << "presence handle and device set are released";
}

TEST_F(DiscoveryTest, PrefixIsComparedWithoutCaseAndOnlyFor25Characters) {
  // The first path mixes capitals and small letters; the second has a 26th character, the 0 after
  // a701, which must not spoil the match.
  for (const char* path :
       {"\\\\?\\USB#Vid_0525&Pid_a701#5&22954613&0&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
        "\\\\?\\usb#vid_0525&pid_a7010#x#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"}) {
    os.interfaces = {path};
    EXPECT_TRUE(find()) << path;
  }
  os.interfaces = {"\\\\?\\usb#vid_0525&pid_a70"};  // shorter than the prefix
  EXPECT_FALSE(find());
}

// Two identical devices as Windows names them: the serial is the instance id,
// written in capitals by the driver. The chosen one is taken wherever it
// stands; one named but absent is no device, never the other one.
TEST_F(DiscoveryTest, ASelectorPicksOneOfTwoIdenticalDevices) {
  const std::string first =
      "\\\\?\\USB#VID_0525&PID_A701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string second =
      "\\\\?\\USB#VID_0525&PID_A701#QV0002#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  os.interfaces = {first, second};
  struct Case {
    const char* selector;
    bool found;
    std::string path;
  };
  // An empty selector takes the first match; a serial or a whole interface path picks its device
  // in either case.
  const Case cases[] = {
      {"", true, first},
      {"QV0002", true, second},
      {"qv0002", true, second},
      {"\\\\?\\usb#vid_0525&pid_a701#qv0002#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", true, second},
      {"QV0003", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    usb::set_device_selector(c.selector);
    std::string path;
    EXPECT_EQ(find(&path), c.found);
    // After a failed search the buffer may still hold a path that was examined and passed over, so
    // it is not compared.
    if (c.found) {
      EXPECT_EQ(path, c.path);
    }
    EXPECT_TRUE(os.open_handles.empty());
  }
  // Left set, the selector would steer later searches in this process, and the next test expects
  // it to be empty.
  usb::set_device_selector("");
}

// A thread with a device of its own finds that device through its own
// channel, and traces into its own lines; the process's choice, channel and
// trace sink are as they were, on that thread afterwards and on the others.
TEST_F(DiscoveryTest, AThreadsOwnDeviceLeavesTheProcessChoiceAlone) {
  const std::string first =
      "\\\\?\\USB#VID_0525&PID_A701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string second =
      "\\\\?\\USB#VID_0525&PID_A701#QV0002#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  os.interfaces = {first, second};
  usb::CUSB* const process_channel = &usb::usb_channel();
  std::string on_thread;
  std::string captured;
  bool own_channel = false;
  std::thread worker([&] {
    {
      // Declared before the device, so destroyed after it: anything traced while the device is
      // torn down is still captured.
      const ThreadTraceCapture capture(&captured);
      usb::ThreadDevice own(second);
      own_channel = &usb::usb_channel() == &own.channel() && &own.channel() != process_channel;
      find(&on_thread);
    }
    // The inner block has ended here, so the thread must be back on the process's channel and
    // selector.
    EXPECT_EQ(&usb::usb_channel(), process_channel);
    EXPECT_EQ(usb::device_selector(), "");
  });
  // The results are plain variables written by the worker, so they may be read only after the
  // join.
  worker.join();
  EXPECT_TRUE(own_channel);
  EXPECT_EQ(on_thread, second);
  EXPECT_NE(captured.find("Success to open " + second), std::string::npos) << captured;
  EXPECT_EQ(os.trace.size(), 0u) << "the thread's lines reached the process's sink";

  // The same search on the main thread takes the first device and fills the process's trace, which
  // the worker left empty.
  std::string here;
  ASSERT_TRUE(find(&here));
  EXPECT_EQ(here, first);
  EXPECT_EQ(&usb::usb_channel(), process_channel);
  EXPECT_FALSE(os.trace.empty());
}

TEST_F(DiscoveryTest, CapacityCounterDoublesWhenTheIndexReachesIt) {
  // Nine other interfaces put the device at index 9, past the first capacity of 8, so the counter
  // has doubled once to 16.
  os.interfaces.assign(9, kOtherPath);
  os.interfaces.push_back(kDevicePath);
  ASSERT_TRUE(find());
  EXPECT_EQ(messages().back(), std::string("9/16, outNameBuf=") + kDevicePath);
}

TEST_F(DiscoveryTest, NoDeviceTracesThreeLines) {
  EXPECT_FALSE(find());
  EXPECT_EQ(messages(),
            (Lines{">> GetUsbDeviceFileName()\n", "------- ERROR_NO_MORE_ITEMS --------",
                   "OpenUsbDevice() Fail !!!"}));
  // Nothing matched the prefix, which is what separates kNoDevice from a device that was there but
  // would not open.
  EXPECT_FALSE(outcome.matched);
  EXPECT_EQ(usb::discovery_failure(outcome).where, usb::Failure::Where::kNoDevice);
  EXPECT_TRUE(os.open_handles.empty());
}

TEST_F(DiscoveryTest, AMatchingDeviceThatRefusesDoesNotStopTheWalk) {
  // The ending comes after the compared prefix, so this path still counts as a match.
  const std::string first = std::string(kDevicePath) + "-first";
  os.interfaces = {first, kDevicePath};
  os.open_errors[first] = os::kErrorAccessDenied;
  std::string path;
  ASSERT_TRUE(find(&path));
  EXPECT_EQ(path, kDevicePath);

  os.interfaces = {first};
  EXPECT_FALSE(find(&path));
  EXPECT_EQ(path, first) << "the buffer keeps the last path examined";
  // The match is remembered although the open failed, so the failure is reported as kNotOpened
  // with the system's own code.
  EXPECT_TRUE(outcome.matched);
  EXPECT_EQ(outcome.open_error, os::kErrorAccessDenied);
  const usb::Failure why = usb::discovery_failure(outcome);
  EXPECT_EQ(why.where, usb::Failure::Where::kNotOpened);
  EXPECT_EQ(why.code, os::kErrorAccessDenied);
}

TEST_F(DiscoveryTest, PathsWithNoRoomForThePipeNameAreNotTaken) {
  // 248 characters is the longest path accepted and 249 the shortest refused. The good one stands
  // last, so both refusals must let the walk go on.
  std::string at_limit = kDevicePath;
  at_limit.resize(248, 'a');
  std::string over = kDevicePath;
  over.resize(249, 'b');
  std::string huge = kDevicePath;
  huge.resize(5000, 'c');  // longer than the whole buffer: cut, never overrun

  os.interfaces = {huge, over, at_limit};
  std::string path;
  ASSERT_TRUE(find(&path));
  EXPECT_EQ(path, at_limit);
  // Each refused path traces two lines after the opening one: the huge path at 1 and 2, the
  // 249-character one at 3 and 4. The name is cut to 255 characters, but the length reported is
  // the full 5000.
  const Lines m = messages();
  EXPECT_EQ(m[1], "devName=" + huge.substr(0, 255));
  EXPECT_EQ(m[2], "devName is 5000 characters long, more than 248 !!!");
  EXPECT_EQ(m[4], "devName is 249 characters long, more than 248 !!!");
  EXPECT_EQ(os.opened_paths, Lines{at_limit});
}

TEST_F(DiscoveryTest, EnumerationFailuresAreSkippedButBounded) {
  os.interfaces = {kOtherPath, kOtherPath, kDevicePath};
  os.enum_errors[0] = os::kErrorInvalidParameter;
  ASSERT_TRUE(find()) << "a failing index is passed over";

  os.enum_errors.clear();
  // Index 2, where the device stands, fails as well, so no search can reach it.
  for (std::uint32_t i = 0; i < 100000; ++i) os.enum_errors[i] = os::kErrorGenFailure;
  EXPECT_FALSE(find()) << "an enumeration that keeps failing ends";
  EXPECT_FALSE(usb::device_present());
  EXPECT_TRUE(usb::list_devices().empty());
  EXPECT_TRUE(os.open_handles.empty());
}

TEST_F(DiscoveryTest, OnlyFailuresInARowEndTheWalk) {
  // Every other index fails, many more times in all than the walk's limit
  // in a row; the device after them is still found.
  os.interfaces.assign(64, kOtherPath);
  os.interfaces.push_back(kDevicePath);
  // The even indices from 0 to 62 fail, 32 in all, but each is followed by an odd one that
  // succeeds, so failures never come two in a row. The device is at index 64.
  for (std::uint32_t i = 0; i < 64; i += 2) os.enum_errors[i] = os::kErrorGenFailure;
  EXPECT_TRUE(find());
  EXPECT_TRUE(usb::device_present());
  ASSERT_EQ(usb::list_devices().size(), 1u);
  EXPECT_EQ(usb::list_devices()[0].interface_path, kDevicePath);
}

TEST_F(DiscoveryTest, ListingShowsEveryDeviceOfTheKindAndOpensNothing) {
  const std::string second =
      std::string(kDevicePath).replace(std::string(kDevicePath).find("#{"), 0, "-2");
  os.interfaces = {kOtherPath, kDevicePath, second};
  const std::vector<usb::ListedDevice> listed = usb::list_devices();
  ASSERT_EQ(listed.size(), 2u) << "another vendor's printer is not listed";
  EXPECT_EQ(listed[0].interface_path, kDevicePath);
  EXPECT_EQ(listed[0].id, usb::id_of_interface(kDevicePath));
  EXPECT_EQ(listed[1].interface_path, second);
  EXPECT_TRUE(os.opened_paths.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(DiscoveryTest, NoDeviceSetMeansNoDevice) {
  // The fake now returns an invalid handle for the device set, so there is nothing to enumerate,
  // and the search must still end with its usual failure line.
  os.class_devs_fail = true;
  EXPECT_FALSE(find());
  EXPECT_EQ(messages().back(), "OpenUsbDevice() Fail !!!");
}

}  // namespace
}  // namespace qv::test
