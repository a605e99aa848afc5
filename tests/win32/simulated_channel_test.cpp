// The pipe channel over the backend made for a simulated device: discovery's
// presence test and the pipe open that follows it both reach the simulator's
// pipe, and a request's bytes travel both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os.h"
#include "sim/win32/interface_list.h"
#include "sim/win32/simulated_backend.h"
#include "tests/win32/pipe_server.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace qv::usb {
namespace {

using test::PipeServer;
using test::unique_pipe_name;

const std::string kOtherVendor =
    std::string("\\\\?\\usb#vid_046d&pid_c52b#7&1&0&2#") + kPrinterInterfaceClassText;
const std::string kWanted =
    std::string("\\\\?\\usb#vid_0525&pid_a701#5&22954613&0&1#") + kPrinterInterfaceClassText;

class SimulatedChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(publisher.start(root, {kOtherVendor, kWanted}));
    ASSERT_TRUE(device.valid());
  }
  void TearDown() override { publisher.stop(); }

  std::string root = unique_pipe_name("channel");
  sim::SimulatedBackend backend{root, kPrinterInterfaceClass, kPipeName};
  os::ScopedBackend in_force{backend};
  sim::InterfaceListPublisher publisher;
  PipeServer device{sim::simulated_pipe_name(root, 1)};
};

TEST_F(SimulatedChannel, DiscoveryFindsTheWantedInterface) {
  std::thread presence([&] {
    if (device.accept()) device.client_closed();
  });
  char name[kPathBufferSize] = {};
  EXPECT_TRUE(GetUsbDeviceFileName(name));
  presence.join();
  EXPECT_EQ(std::string(name), kWanted);
}

TEST_F(SimulatedChannel, IntervalRequestAndReplyTravelThroughThePipe) {
  std::string request(4, '\0');
  std::thread simulator([&] {
    // The presence test first, then the transfer on the same pipe.
    if (!device.accept() || !device.client_closed() || !device.disconnect()) return;
    if (!device.accept() || !device.read_exactly(&request[0], 4)) return;
    device.write(std::string("000a0b0c"));
    device.client_closed();
  });
  CUSB channel;
  const bool opened = static_cast<bool>(channel.open_usb());
  const os::ErrorCode open_error = os::backend().last_error();
  std::uint8_t reply[8] = {};
  if (opened) {
    EXPECT_TRUE(channel.write_usb("\x01\x02\x03\x04", 4));
    EXPECT_TRUE(channel.read_usb(reply));
  } else {
    device.close();  // frees the simulator thread
  }
  channel.close_usb();
  simulator.join();
  ASSERT_TRUE(opened) << "error " << open_error;
  EXPECT_EQ(request, "\x01\x02\x03\x04");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "000a0b0c");
}

TEST_F(SimulatedChannel, SimulatorGoneMeansNoDevice) {
  publisher.stop();
  device.close();
  char name[kPathBufferSize] = {};
  EXPECT_FALSE(GetUsbDeviceFileName(name));
}

}  // namespace
}  // namespace qv::usb
