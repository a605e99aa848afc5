// A run is handed a device as a listing saw it, and opens it a moment later:
// meanwhile the device's path may change (a twin plugged in makes both go
// by their ports). The run names its device by its plug, so it still opens
// that one; its path from the listing would name none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/linux/linux_test_support.h"
#include "usb/discovery.h"
#include "usb/listed_device.h"
#include "usb/thread_device.h"

namespace qv::os::testing {
namespace {

// The device a thread of its own finds for `selector`: its node, or "" for none.
std::string node_found(const std::string& selector) {
  std::string node;
  std::thread run([&] {
    usb::ThreadDevice own(selector);
    char path[usb::kPathBufferSize] = "";
    if (usb::GetUsbDeviceFileName(path)) node = usb::describe_interface(path).node;
  });
  run.join();
  return node;
}

TEST(DeviceChoice, ATwinPluggedInBetweenTheListingAndTheOpenChangesNothing) {
  FakeDeviceRoot tree;
  FakeInterface first;
  first.lp_name = "lp0";
  first.port = "1-2";
  first.serial = "QV1\n";
  first.devnum = "5\n";
  tree.add_with_file_node(first);
  const std::unique_ptr<Backend> backend = tree.make_backend();
  const ScopedBackend installed(*backend);

  const std::vector<usb::ListedDevice> listed = usb::list_devices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "QV1");
  ASSERT_FALSE(listed[0].plug.empty());

  // Its twin comes: both now go by their ports.
  FakeInterface twin = first;
  twin.lp_name = "lp1";
  twin.port = "1-3";
  twin.devnum = "6\n";
  tree.add_with_file_node(twin);
  const std::vector<usb::ListedDevice> now = usb::list_devices();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].id, "1-2");
  EXPECT_NE(now[0].interface_path, listed[0].interface_path);

  EXPECT_EQ(node_found(usb::plug_selector(listed[0].plug)), tree.node(first));
  EXPECT_EQ(node_found(listed[0].interface_path), "") << "the listing's path names a device";
}

}  // namespace
}  // namespace qv::os::testing
