// Several simulated devices under one root (--devices N): each its own port,
// node, serial, model and record, in one tree the system's discovery reads.
#include "sim/linux/pty_device_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tests/sim/sim_test_util.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

class DeviceSetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (set_) set_->stop();
  }

  void start(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options(args, &options, nullptr, &error)) << error;
    set_ = std::make_unique<PtyDeviceSet>(options);
    ASSERT_TRUE(set_->start(root(), &error)) << error;
  }

  // A client of device `position`'s node: sends `bytes`, reads `reply_size`.
  std::string exchange(std::size_t position, const std::string& bytes, std::size_t reply_size) {
    const int fd = open(set_->device(position).node_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("open: ") + strerror(errno);
    std::string reply = write_all(fd, bytes) ? read_exactly(fd, reply_size) : "write failed";
    close(fd);
    return reply;
  }

  std::string root() const { return dir_.path() + "/root"; }
  std::string usbmisc(const std::string& rest) const {
    return root() + "/sys/class/usbmisc/" + rest;
  }

  TempDir dir_;
  std::unique_ptr<PtyDeviceSet> set_;
};

TEST_F(DeviceSetTest, EachDeviceHasItsOwnPortNodeSerialAndInterval) {
  const std::string record = dir_.path() + "/got.bin";
  ASSERT_NO_FATAL_FAILURE(start({"--devices", "3", "--others", "2", "--record", record}));
  ASSERT_EQ(set_->size(), 3u);

  // Other vendors first, then QV0001..QV0003 in minor order, each on a port
  // (and so a USB device) and a plug of its own.
  std::set<std::string> ports, plugs, terminals;
  for (unsigned position = 0; position < 3; ++position) {
    PtyDevice& device = set_->device(position);
    const std::string lp = "lp" + std::to_string(2 + position);
    EXPECT_EQ(device.minor(), 2 + position);
    EXPECT_EQ(device.node_path(), root() + "/dev/usb/" + lp);
    EXPECT_EQ(read_file(usbmisc(lp + "/device/../serial")),
              "QV000" + std::to_string(position + 1) + "\n");
    EXPECT_EQ(read_file(usbmisc(lp + "/device/../idProduct")), "a701\n");
    EXPECT_EQ(read_file(usbmisc(lp + "/uevent")),
              "MAJOR=180\nMINOR=" + std::to_string(2 + position) + "\nDEVNAME=usb/" + lp + "\n");
    ports.insert(read_file(usbmisc(lp + "/device/../devpath")));
    plugs.insert(read_file(usbmisc(lp + "/device/../busnum")) + ":" +
                 read_file(usbmisc(lp + "/device/../devnum")));
    terminals.insert(device.terminal_path());
  }
  EXPECT_EQ(read_file(usbmisc("lp0/device/../idVendor")), "1234\n");
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(plugs.size(), 3u);
  EXPECT_EQ(terminals.size(), 3u);

  // A write through QV0002's node reaches QV0002 alone.
  EXPECT_EQ(exchange(1, write_request("00010203") + kReadRequest, 8), "00010203");
  EXPECT_EQ(exchange(0, kReadRequest, 8), "00000000");
  EXPECT_EQ(exchange(2, kReadRequest, 8), "00000000");
  EXPECT_EQ(set_->device(1).interval(), (Interval{1, 2, 3}));
  EXPECT_EQ(set_->device(0).write_requests() + set_->device(2).write_requests(), 0u);

  // Each records what it was sent, into a file of its own.
  ASSERT_TRUE(eventually([&] { return set_->device(2).bytes_received() == 4; }));
  EXPECT_EQ(read_file(record + ".QV0001"), kReadRequest);
  EXPECT_EQ(read_file(record + ".QV0002"), write_request("00010203") + kReadRequest);
  EXPECT_EQ(read_file(record + ".QV0003"), kReadRequest);
  EXPECT_FALSE(exists(record));

  set_->stop();
  EXPECT_FALSE(exists(root())) << "stop removes the whole tree";
}

TEST_F(DeviceSetTest, OneVanishingLeavesTheOthersServing) {
  // Each device counts its own bytes: QV0002 vanishes after its second
  // request; one request to each of the others leaves them be.
  ASSERT_NO_FATAL_FAILURE(start({"--devices", "3", "--vanish-after", "8"}));
  EXPECT_EQ(exchange(1, kReadRequest + kReadRequest, 16), "0000000000000000");
  ASSERT_TRUE(eventually([&] { return set_->device(1).vanished(); }));
  EXPECT_FALSE(exists(usbmisc("lp1")));
  EXPECT_FALSE(exists(root() + "/dev/usb/lp1"));
  // The shared parts of the tree stay for the others.
  EXPECT_EQ(read_file(usbmisc("lp0/device/../serial")), "QV0001\n");
  EXPECT_EQ(read_file(usbmisc("lp2/device/../serial")), "QV0003\n");
  EXPECT_EQ(exchange(0, kReadRequest, 8), "00000000");
  EXPECT_EQ(exchange(2, kReadRequest, 8), "00000000");
  EXPECT_FALSE(set_->device(0).vanished() || set_->device(2).vanished());
  set_->stop();
  EXPECT_FALSE(exists(root()));
}

TEST_F(DeviceSetTest, TheMostDevicesStartAndLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(start({"--devices", "64"}));
  std::vector<std::string> entries = list_dir(usbmisc(""));
  EXPECT_EQ(entries.size(), 64u);
  std::set<std::string> plugs;
  for (const std::string& lp : entries) {
    plugs.insert(read_file(usbmisc(lp + "/device/../busnum")) + ":" +
                 read_file(usbmisc(lp + "/device/../devnum")));
  }
  EXPECT_EQ(plugs.size(), 64u);
  EXPECT_EQ(read_file(usbmisc("lp63/device/../serial")), "QV0064\n");
  EXPECT_EQ(exchange(63, kReadRequest, 8), "00000000");
  set_->stop();
  EXPECT_FALSE(exists(root()));
}

TEST_F(DeviceSetTest, AFailedStartLeavesNothingBehind) {
  // The third device's record cannot be opened: the first two, already
  // serving, are taken down again with the tree.
  ASSERT_EQ(mkdir((dir_.path() + "/blocked").c_str(), 0755), 0);
  Options options;
  std::string error;
  ASSERT_TRUE(parse_options({"--devices", "3", "--record", dir_.path() + "/blocked/rec"}, &options,
                            nullptr, &error));
  ASSERT_EQ(mkdir((dir_.path() + "/blocked/rec.QV0003").c_str(), 0755), 0);
  PtyDeviceSet set(options);
  EXPECT_FALSE(set.start(root(), &error));
  EXPECT_NE(error.find("rec.QV0003"), std::string::npos) << error;
  EXPECT_FALSE(exists(root()));
}

}  // namespace
}  // namespace qv::sim
