// The printer gadget transport against a stand-in for the gadget node: a
// sequenced-packet socket pair keeps each write one message, as each write on
// the gadget is one USB transfer. The real node is exercised in the guest of
// the real-kernel stage.
#include "sim/linux/gadget_device.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "tests/sim/sim_test_util.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

class GadgetDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (host_ >= 0) close(host_);
    if (device_) device_->stop();
  }

  // Parses `args` as quorvel-sim would, --udc and --read-pause included.
  void start(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options(args, &options, nullptr, &error, OptionSet::kSimProgram)) << error;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0) << strerror(errno);
    host_ = pair[0];
    device_ = std::make_unique<GadgetDevice>(options);
    ASSERT_TRUE(device_->start_fd(pair[1], &error)) << error;
  }

  // True when nothing arrives on the host side for `ms`.
  bool quiet_for(int ms) {
    struct pollfd p = {host_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
  std::unique_ptr<GadgetDevice> device_;
  int host_ = -1;
};

TEST_F(GadgetDeviceTest, AnswersReadsAndStoresWritesInPieces) {
  ASSERT_NO_FATAL_FAILURE(start({"--interval", "1:30:0"}));
  ASSERT_TRUE(write_all(host_, kReadRequest));
  EXPECT_EQ(read_exactly(host_, 8), "00011E00");

  // A write frame split across transfers, then a read in the same transfer
  // as the frame's tail.
  const std::string frame = write_request("00FF0A3B");
  ASSERT_TRUE(write_all(host_, frame.substr(0, 6)));
  ASSERT_TRUE(write_all(host_, frame.substr(6) + kReadRequest));
  EXPECT_EQ(read_exactly(host_, 8), "00FF0A3B");
  EXPECT_EQ(device_->interval(), (Interval{255, 10, 59}));
  EXPECT_EQ(device_->write_requests(), 1u);
  EXPECT_EQ(device_->read_requests(), 2u);
}

TEST_F(GadgetDeviceTest, ReplyPiecesAreSeparateTransfers) {
  ASSERT_NO_FATAL_FAILURE(start({"--reply", "0001020A", "--chunks", "5,2", "--chunk-pause", "1"}));
  ASSERT_TRUE(write_all(host_, kReadRequest));
  std::vector<std::size_t> pieces;
  EXPECT_EQ(read_pieces(host_, 8, &pieces), "0001020A");
  EXPECT_EQ(pieces, (std::vector<std::size_t>{5, 2, 1}));
}

TEST_F(GadgetDeviceTest, LateReplyCarriesTheValueAtItsRequest) {
  // The reply is made when the request comes and only sent late: a write
  // that lands in between changes the next reply, not this one.
  ASSERT_NO_FATAL_FAILURE(start({"--interval", "0:0:7", "--reply-delay", "1500"}));
  ASSERT_TRUE(write_all(host_, kReadRequest));
  ASSERT_TRUE(write_all(host_, write_request("00000009")));
  ASSERT_TRUE(eventually([&] { return device_->write_requests() == 1; }));
  EXPECT_TRUE(quiet_for(300)) << "a reply went out before its delay";
  EXPECT_EQ(read_exactly(host_, 8), "00000007");
  ASSERT_TRUE(write_all(host_, kReadRequest));
  EXPECT_EQ(read_exactly(host_, 8), "00000009");
}

TEST_F(GadgetDeviceTest, StopEndsAWaitForALateReply) {
  ASSERT_NO_FATAL_FAILURE(start({"--reply-delay", "600000"}));
  ASSERT_TRUE(write_all(host_, kReadRequest));
  ASSERT_TRUE(eventually([&] { return device_->read_requests() == 1; }));
  device_->stop();
  EXPECT_FALSE(device_->running());
  char byte;
  EXPECT_EQ(read(host_, &byte, 1), 0) << "the node is closed, nothing was sent";
}

TEST_F(GadgetDeviceTest, SlowDeviceStillTakesEverything) {
  const std::string record = path("record.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--record", record, "--read-pause", "20"}));
  std::string sent;
  for (int i = 0; i < 20; ++i) sent += write_request("0000000" + std::to_string(i % 10));
  for (std::size_t at = 0; at < sent.size(); at += 12) {
    ASSERT_TRUE(write_all(host_, sent.substr(at, 12)));
  }
  ASSERT_TRUE(eventually([&] { return device_->write_requests() == 20; }));
  EXPECT_EQ(read_file(record), sent);
  EXPECT_EQ(device_->interval(), (Interval{0, 0, 9}));
}

// --rate on the gadget: the device takes the host's transfers no sooner
// than the rate allows from the first byte on. Transfers of 512 bytes (a
// high-speed packet), each one read of the stand-in, at 20000 bytes a second.
TEST_F(GadgetDeviceTest, RateHoldsTheDeviceToItsPace) {
  const std::string record = path("record.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--rate", "20000", "--record", record}));
  std::string sent;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    const std::string transfer(512, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(write_all(host_, transfer));
    sent += transfer;
  }
  ASSERT_TRUE(eventually([&] { return device_->bytes_received() == sent.size(); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(seconds, 15360.0 / 20000) << "15360 bytes at 20000 a second";
  EXPECT_EQ(read_file(record), sent);
}

TEST_F(GadgetDeviceTest, StopRecordsEverythingTheHostSent) {
  // Stopped at once after the host's last write: whatever the host sent
  // before is in the record, as a signal to quorvel-sim must not lose it.
  const std::string record = path("record.bin");
  ASSERT_NO_FATAL_FAILURE(start({"--silent", "--record", record}));
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const std::string frame = write_request("0000" + std::to_string(1000 + i));
    ASSERT_TRUE(write_all(host_, frame));
    sent += frame;
  }
  device_->stop();
  EXPECT_EQ(read_file(record).size(), sent.size());
  EXPECT_EQ(read_file(record), sent);
}

TEST_F(GadgetDeviceTest, SilentDeviceTakesRequestsAndNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(start({"--silent"}));
  ASSERT_TRUE(write_all(host_, kReadRequest + kReadRequest));
  ASSERT_TRUE(eventually([&] { return device_->read_requests() == 2; }));
  EXPECT_TRUE(quiet_for(200));
}

TEST_F(GadgetDeviceTest, VanishingRecordsUpToTheLimitThenEmptiesTheUdcFile) {
  const std::string udc = path("UDC");
  const std::string record = path("record.bin");
  write_file(udc, "dummy_udc.0\n");
  ASSERT_NO_FATAL_FAILURE(start({"--vanish-after", "10", "--record", record, "--udc", udc}));
  std::string sent;
  for (int i = 0; i < 16; ++i) sent.push_back(static_cast<char>(i == 3 ? 0x1B : 0x80 + i));
  ASSERT_TRUE(write_all(host_, sent));
  ASSERT_TRUE(eventually([&] { return device_->vanished(); }));
  EXPECT_EQ(read_file(udc), "\n") << "the gadget is unbound from its controller";
  EXPECT_EQ(read_file(record), sent.substr(0, 10));
  EXPECT_EQ(device_->bytes_received(), 10u);
  char byte;
  EXPECT_EQ(read(host_, &byte, 1), 0) << "the node is closed";
}

TEST_F(GadgetDeviceTest, RepliesDueBeforeVanishingStillGoOut) {
  const std::string udc = path("UDC");
  write_file(udc, "dummy_udc.0\n");
  ASSERT_NO_FATAL_FAILURE(start({"--interval", "0:1:2", "--vanish-after", "4", "--udc", udc}));
  ASSERT_TRUE(write_all(host_, kReadRequest + "more"));
  EXPECT_EQ(read_exactly(host_, 8), "00000102");
  ASSERT_TRUE(eventually([&] { return device_->vanished(); }));
  EXPECT_EQ(read_file(udc), "\n");
}

TEST_F(GadgetDeviceTest, HostGoingAwayClosesTheNode) {
  ASSERT_NO_FATAL_FAILURE(start({"--reply-delay", "50"}));
  ASSERT_TRUE(write_all(host_, kReadRequest));
  close(host_);
  host_ = -1;
  ASSERT_TRUE(eventually([&] { return device_->disconnected(); }));
  EXPECT_FALSE(device_->vanished());
  device_->stop();
}

TEST_F(GadgetDeviceTest, StopReturnsWhileTheHostIsNotReading) {
  // Every reply is a message the host never takes; once the socket is full
  // the device waits for room, and stop() must still end it.
  ASSERT_NO_FATAL_FAILURE(start({"--reply", std::string(4096, 'x')}));
  const std::string requests = kReadRequest + kReadRequest + kReadRequest + kReadRequest;
  for (int i = 0; i < 200; ++i) {
    struct pollfd p = {host_, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) break;
    if (!write_all(host_, requests)) break;
  }
  ASSERT_TRUE(eventually([&] { return device_->read_requests() >= 8; }));
  device_->stop();
  EXPECT_FALSE(device_->running());
}

TEST_F(GadgetDeviceTest, StartFailsOnAMissingNode) {
  GadgetDevice device{Options{}};
  std::string error;
  EXPECT_FALSE(device.start(path("g_printer0"), &error));
  EXPECT_NE(error.find("g_printer0"), std::string::npos) << error;
  EXPECT_FALSE(device.running());
}

}  // namespace
}  // namespace qv::sim
