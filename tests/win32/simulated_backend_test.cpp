// The backend that serves a device's interface class from a simulator over
// named pipes instead of SetupAPI, and hands everything else to the system.
#include "sim/win32/simulated_backend.h"

#include <gtest/gtest.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: winternl.h builds on its types.
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "sim/device_backend.h"
#include "sim/win32/interface_list.h"
#include "tests/win32/pipe_server.h"
#include "usb/device_contract.h"

namespace qv::sim {
namespace {

using namespace qv::os;
using test::PipeServer;
using test::unique_pipe_name;
using usb::kPrinterInterfaceClass;

constexpr std::uint32_t kPresentInterfaces = kDigcfPresent | kDigcfDeviceInterface;
const std::string kOtherVendor =
    std::string("\\\\?\\usb#vid_046d&pid_c52b#7&1&0&2#") + usb::kPrinterInterfaceClassText;
const std::string kWanted =
    std::string("\\\\?\\USB#Vid_0525&Pid_a701#5&22954613&0&1#") + usb::kPrinterInterfaceClassText;

// Walks the set of `interface_class` as discovery does and returns every path.
std::vector<std::string> paths_of(Backend& os,
                                  const Guid& interface_class = kPrinterInterfaceClass) {
  std::vector<std::string> paths;
  const Handle set = os.get_class_devs(interface_class, kPresentInterfaces);
  EXPECT_NE(set, kInvalidHandle);
  if (set == kInvalidHandle) return paths;
  for (std::uint32_t index = 0;; ++index) {
    DeviceInterfaceData data;
    if (!os.enum_device_interfaces(set, interface_class, index, &data)) {
      EXPECT_EQ(os.last_error(), kErrorNoMoreItems);
      break;
    }
    std::uint32_t needed = 0;
    EXPECT_FALSE(os.get_device_interface_detail(set, &data, nullptr, 0, &needed));
    EXPECT_EQ(os.last_error(), kErrorInsufficientBuffer);
    std::vector<char> storage(needed + 8);
    auto* detail = reinterpret_cast<DeviceInterfaceDetail*>(storage.data());
    detail->size = sizeof(DeviceInterfaceDetail);
    EXPECT_TRUE(os.get_device_interface_detail(set, &data, detail, needed, nullptr));
    paths.emplace_back(detail->device_path);
  }
  EXPECT_TRUE(os.destroy_device_info_list(set));
  return paths;
}

class SimulatedDevice : public ::testing::Test {
 protected:
  void TearDown() override { publisher.stop(); }

  void publish(const std::vector<std::string>& paths) {
    ASSERT_TRUE(publisher.start(root, paths)) << "error " << GetLastError();
  }
  std::vector<std::string> enumerate() { return paths_of(os); }

  std::string root = unique_pipe_name("sim");
  SimulatedBackend os{root, kPrinterInterfaceClass, usb::kPipeName};
  InterfaceListPublisher publisher;
};

TEST_F(SimulatedDevice, EnumerationListsPublishedInterfacesInOrder) {
  publish({kOtherVendor, kWanted});
  EXPECT_EQ(enumerate(), (std::vector<std::string>{kOtherVendor, kWanted}));
  // A later enumeration sees the simulator's current list: unplugged, plugged in.
  publisher.update({});
  EXPECT_TRUE(enumerate().empty());
  publisher.update({kWanted});
  EXPECT_EQ(enumerate(), std::vector<std::string>{kWanted});
}

TEST_F(SimulatedDevice, DetailRequestsAreCheckedAsSetupApiChecksThem) {
  publish({kWanted});
  const Handle set = os.get_class_devs(kPrinterInterfaceClass, kPresentInterfaces);
  ASSERT_NE(set, kInvalidHandle);
  DeviceInterfaceData data;
  ASSERT_TRUE(os.enum_device_interfaces(set, kPrinterInterfaceClass, 0, &data));
  EXPECT_EQ(std::memcmp(&data.class_guid, &kPrinterInterfaceClass, sizeof(Guid)), 0);

  const std::uint32_t needed = static_cast<std::uint32_t>(4 + kWanted.size() + 1);
  std::uint32_t reported = 0;
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, nullptr, 0, &reported));
  EXPECT_EQ(os.last_error(), kErrorInsufficientBuffer);
  EXPECT_EQ(reported, needed);

  std::vector<char> storage(needed);
  auto* detail = reinterpret_cast<DeviceInterfaceDetail*>(storage.data());
  detail->size = sizeof(DeviceInterfaceDetail);
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, detail, needed - 1, nullptr));
  EXPECT_EQ(os.last_error(), kErrorInsufficientBuffer);

  detail->size = needed;  // The whole size instead of the fixed part's.
  EXPECT_FALSE(os.get_device_interface_detail(set, &data, detail, needed, nullptr));
  EXPECT_EQ(os.last_error(), 1784u);  // ERROR_INVALID_USER_BUFFER

  DeviceInterfaceData foreign;
  foreign.size = sizeof foreign;
  EXPECT_FALSE(os.get_device_interface_detail(set, &foreign, nullptr, 0, &reported));

  DeviceInterfaceData unsized;
  unsized.size = 0;
  EXPECT_FALSE(os.enum_device_interfaces(set, kPrinterInterfaceClass, 0, &unsized));
  EXPECT_NE(os.last_error(), kErrorNoMoreItems);

  EXPECT_TRUE(os.destroy_device_info_list(set));
  EXPECT_FALSE(os.destroy_device_info_list(set));
}

TEST_F(SimulatedDevice, NoSimulatorRunningMeansNoDevicePresent) {
  const Handle set = os.get_class_devs(kPrinterInterfaceClass, kPresentInterfaces);
  ASSERT_NE(set, kInvalidHandle);
  DeviceInterfaceData data;
  EXPECT_FALSE(os.enum_device_interfaces(set, kPrinterInterfaceClass, 0, &data));
  EXPECT_EQ(os.last_error(), kErrorNoMoreItems);
  EXPECT_TRUE(os.destroy_device_info_list(set));
}

TEST_F(SimulatedDevice, InterfaceAndPipePathsOpenTheInterfacesPipe) {
  publish({kOtherVendor, kWanted});
  PipeServer device(simulated_pipe_name(root, 1));
  ASSERT_TRUE(device.valid());
  EXPECT_EQ(os.interface_location(kWanted.c_str()), device.name());
  EXPECT_EQ(os.interface_location("\\\\?\\usb#vid_0525&pid_a701#elsewhere"),
            "\\\\?\\usb#vid_0525&pid_a701#elsewhere");

  // The presence test, with sharing, closed at once.
  Handle h = os.create_file(kWanted.c_str(), kGenericRead | kGenericWrite, kShareRead | kShareWrite,
                            kOpenExisting, 0);
  ASSERT_TRUE(is_valid(h)) << "error " << os.last_error();
  ASSERT_TRUE(device.accept());
  EXPECT_TRUE(os.close_handle(h));
  EXPECT_TRUE(device.client_closed());
  device.close();

  // The pipe path, any case, overlapped: bytes reach the device.
  PipeServer again(simulated_pipe_name(root, 1));
  const std::string pipe_path = kWanted + "\\pipe01";
  h = os.create_file(pipe_path.c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting,
                     kFlagOverlapped);
  ASSERT_TRUE(is_valid(h)) << "error " << os.last_error();
  ASSERT_TRUE(again.accept());
  Overlapped record;
  record.event = os.create_event(true, false);
  std::uint32_t done = 0;
  if (!os.write_file(h, "\x01\x02\x03\x04", 4, &done, &record)) {
    ASSERT_EQ(os.last_error(), kErrorIoPending);
    ASSERT_EQ(os.wait_for_single_object(record.event, test::kGenerousWaitMs), kWaitObject0);
  }
  char received[4];
  ASSERT_TRUE(again.read_exactly(received, 4));
  EXPECT_EQ(std::string(received, 4), "\x01\x02\x03\x04");
  os.close_handle(record.event);
  os.close_handle(h);
}

TEST_F(SimulatedDevice, VanishedDevicePipeFailsToOpen) {
  publish({kWanted});
  os.set_last_error(0);
  EXPECT_EQ(os.create_file(kWanted.c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(os.last_error(), kErrorFileNotFound);
}

TEST_F(SimulatedDevice, OtherPathsStillGoToTheSystem) {
  publish({kWanted});
  PipeServer plain(unique_pipe_name("plain"));
  const Handle h =
      os.create_file(plain.name().c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting, 0);
  EXPECT_TRUE(is_valid(h));
  EXPECT_TRUE(plain.accept());
  os.close_handle(h);
  EXPECT_EQ(os.create_file("\\\\?\\usb#vid_0525&pid_a701#not-published",
                           kGenericRead | kGenericWrite, 0, kOpenExisting, 0),
            kInvalidHandle);
}

// A backend made for another class and pipe name takes those over, and
// leaves the printer class and its usual pipe path to the system.
TEST_F(SimulatedDevice, TakesOverOnlyTheClassAndPipeItWasMadeFor) {
  const Guid other_class = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  SimulatedBackend made(root, other_class, "DATA7");
  publish({kOtherVendor, kWanted});
  EXPECT_EQ(paths_of(made, other_class), (std::vector<std::string>{kOtherVendor, kWanted}));
  // No printer is attached where the tests run: SetupAPI answers for it.
  EXPECT_TRUE(paths_of(made, kPrinterInterfaceClass).empty());
  EXPECT_EQ(paths_of(os), (std::vector<std::string>{kOtherVendor, kWanted}));

  struct Case {
    std::string path;
    std::string leads_to;  // what interface_location gives
  };
  const std::string own_pipe = simulated_pipe_name(root, 1);
  const std::vector<Case> cases = {
      {kWanted, own_pipe},
      {kWanted + "\\DATA7", own_pipe},
      {kWanted + "\\data7", own_pipe},
      {kWanted + "\\PIPE01", kWanted + "\\PIPE01"},
      {kWanted + "\\DATA", kWanted + "\\DATA"},
      {kWanted + "/DATA7", kWanted + "/DATA7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(made.interface_location(c.path.c_str()), c.leads_to);
  }
}

// The environment variable is the programs' way in (read once at start);
// a backend looks only at the root it was made for.
TEST_F(SimulatedDevice, EachBackendLooksOnlyAtItsOwnRoot) {
  publish({kWanted});
  const std::string elsewhere = unique_pipe_name("elsewhere");
  InterfaceListPublisher other;
  ASSERT_TRUE(other.start(elsewhere, {kOtherVendor}));
  ASSERT_TRUE(SetEnvironmentVariableA(kDeviceRootVariable, root.c_str()));

  EXPECT_EQ(paths_of(*make_device_backend(root)), std::vector<std::string>{kWanted});
  EXPECT_EQ(paths_of(*make_device_backend(elsewhere)), std::vector<std::string>{kOtherVendor});
  const std::unique_ptr<Backend> without_root = make_device_backend("");
  for (Backend* system : {without_root.get(), &native_backend()}) {
    EXPECT_TRUE(paths_of(*system).empty());
    EXPECT_EQ(system->interface_location(kWanted.c_str()), kWanted);
  }
  SetEnvironmentVariableA(kDeviceRootVariable, nullptr);
}

// Publishers that misbehave: the reading gives up instead of hanging.
class BrokenPublisher : public ::testing::Test {
 protected:
  std::string root = unique_pipe_name("broken");
  PipeServer server{root};
};

TEST_F(BrokenPublisher, SilentOneTimesOut) {
  std::thread reader_side([&] { server.accept(); });
  std::vector<std::string> paths{"stale"};
  EXPECT_FALSE(read_interface_list(root, 300, paths));
  EXPECT_TRUE(paths.empty());
  reader_side.join();
}

TEST_F(BrokenPublisher, ListCutShortIsRefused) {
  std::thread publisher_side([&] {
    if (server.accept()) server.write(kWanted + "\n" + kOtherVendor.substr(0, 10));
    server.close();
  });
  std::vector<std::string> paths;
  EXPECT_FALSE(read_interface_list(root, 5000, paths));
  publisher_side.join();
}

TEST_F(BrokenPublisher, EndlessListIsRefused) {
  std::thread publisher_side([&] {
    if (!server.accept()) return;
    const std::string line(1000, 'x');
    for (std::size_t sent = 0; sent <= kMaxInterfaceListBytes + 2000; sent += line.size() + 1) {
      if (!server.write(line + "\n")) break;
    }
  });
  std::vector<std::string> paths;
  EXPECT_FALSE(read_interface_list(root, 5000, paths));
  publisher_side.join();
}

// The handles this process holds, counted in the system's table of open
// handles: GetProcessHandleCount would say the same on Windows, but Wine
// answers it with 0.
std::size_t handles_held() {
  // The extended table's layout, with a process id wide enough for any.
  struct Entry {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG attributes;
    ULONG reserved;
  };
  const auto extended_handle_information = static_cast<SYSTEM_INFORMATION_CLASS>(64);
  constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  // Two words of header (the count, then a reserved one), then the entries.
  std::vector<ULONG_PTR> table(64 * 1024);
  NTSTATUS status;
  for (;;) {
    ULONG needed = 0;
    status =
        NtQuerySystemInformation(extended_handle_information, table.data(),
                                 static_cast<ULONG>(table.size() * sizeof(ULONG_PTR)), &needed);
    if (status != kInfoLengthMismatch) break;
    table.resize(std::max<std::size_t>(table.size() * 2, needed / sizeof(ULONG_PTR) + 1024));
  }
  EXPECT_GE(status, 0) << "NtQuerySystemInformation failed";
  if (status < 0) return 0;
  const auto* entries = reinterpret_cast<const Entry*>(table.data() + 2);
  const ULONG_PTR self = GetCurrentProcessId();
  std::size_t held = 0;
  for (ULONG_PTR i = 0; i < table[0]; ++i) {
    if (entries[i].process_id == self) ++held;
  }
  return held;
}

// A publisher owns a pipe instance, an event and a thread while it runs; a
// stop, a failed start or a start over a running one must give all of them
// back, or a simulator that restarts its list leaks with every restart.
TEST(InterfaceListPublisherLifetime, LeavesNoHandleBehind) {
  const std::string root = unique_pipe_name("lifetime");
  const auto cycle = [&root] {
    std::vector<std::string> paths;
    {
      InterfaceListPublisher publisher;
      ASSERT_TRUE(publisher.start(root, {kWanted}));
      ASSERT_TRUE(read_interface_list(root, 5000, paths));
      EXPECT_EQ(paths, std::vector<std::string>{kWanted});
      ASSERT_TRUE(publisher.start(root, {kOtherVendor}));  // over the running one
      ASSERT_TRUE(read_interface_list(root, 5000, paths));
      EXPECT_EQ(paths, std::vector<std::string>{kOtherVendor});
      EXPECT_FALSE(publisher.start("not a pipe name", {kWanted}));
      EXPECT_NE(GetLastError(), 0u);  // still the failed call's error
      ASSERT_TRUE(publisher.start(root, {kWanted}));
    }  // the destructor stops the one left running
    EXPECT_FALSE(read_interface_list(root, 200, paths));
  };
  cycle();  // the system's own first-use allocations happen here
  const std::size_t before = handles_held();
  ASSERT_GT(before, 0u);
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_EQ(handles_held(), before);
}

TEST(InterfaceList, ParsesLinesUpToTheEmptyOne) {
  std::vector<std::string> paths;
  EXPECT_TRUE(parse_interface_list("a\r\nb\n\nignored\n", paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_interface_list(format_interface_list({kWanted, kOtherVendor}), paths));
  EXPECT_EQ(paths, (std::vector<std::string>{kWanted, kOtherVendor}));
  EXPECT_TRUE(parse_interface_list("\n", paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(parse_interface_list("a\nb", paths));
  EXPECT_EQ(paths, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace qv::sim
