#include "sim/linux/pty_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "tests/sim/sim_test_util.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

// Starts a device under a fresh directory; the client side is plain POSIX.
class PtyDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (client_ >= 0) close(client_);
    if (device_) device_->stop();
  }

  // Parses `args` as the command line would, so the tests also cover the
  // options reaching the transport.
  void start(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options(args, &options, nullptr, &error)) << error;
    device_ = std::make_unique<PtyDevice>(options);
    ASSERT_TRUE(device_->start(root(), &error)) << error;
  }

  void open_client() {
    client_ = open(device_->node_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(client_, 0) << device_->node_path() << ": " << strerror(errno);
  }

  std::string root() const { return dir_.path() + "/root"; }
  std::string sys(const std::string& rest) const { return root() + "/sys/" + rest; }

  TempDir dir_;
  std::unique_ptr<PtyDevice> device_;
  int client_ = -1;
};

TEST_F(PtyDeviceTest, AnswersReadAndStoresWriteThroughTheNode) {
  ASSERT_NO_FATAL_FAILURE(start({"--interval", "1:30:0"}));
  EXPECT_EQ(device_->node_path(), root() + "/dev/usb/lp0");
  ASSERT_NO_FATAL_FAILURE(open_client());

  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00011E00");

  ASSERT_TRUE(write_all(client_, write_request("00FF0A3B")));
  ASSERT_TRUE(eventually([&] { return device_->write_requests() == 1; }));
  EXPECT_EQ(device_->interval(), (Interval{255, 10, 59}));

  // A new client gets the stored value too: nothing lives in the connection.
  close(client_);
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00FF0A3B");
  EXPECT_EQ(device_->read_requests(), 2u);
  EXPECT_EQ(device_->bytes_received(), 20u);
}

TEST_F(PtyDeviceTest, BuildsTheSysfsTreeTheKernelWould) {
  ASSERT_NO_FATAL_FAILURE(start({"--serial", "SN-42"}));
  const std::string device = sys("devices/usb1/1-1/");
  const std::string interface = device + "1-1:1.0/";
  EXPECT_EQ(read_file(device + "idVendor"), "0525\n");
  EXPECT_EQ(read_file(device + "idProduct"), "a701\n");
  EXPECT_EQ(read_file(device + "serial"), "SN-42\n");
  EXPECT_EQ(read_file(device + "bNumInterfaces"), " 1\n");
  EXPECT_TRUE(exists(device + "manufacturer"));
  EXPECT_TRUE(exists(device + "product"));
  EXPECT_EQ(read_file(interface + "bInterfaceNumber"), "00\n");
  EXPECT_EQ(read_file(interface + "bInterfaceClass"), "07\n");
  EXPECT_EQ(read_file(interface + "bInterfaceSubClass"), "01\n");
  EXPECT_EQ(read_file(interface + "bInterfaceProtocol"), "02\n");
  EXPECT_EQ(read_file(sys("class/usbmisc/lp0/uevent")), "MAJOR=180\nMINOR=0\nDEVNAME=usb/lp0\n");

  // The class entry leads to the interface through a relative link, so the
  // tree works wherever it sits; its parent is the USB device.
  char target[512] = {};
  ASSERT_GT(readlink(sys("class/usbmisc/lp0/device").c_str(), target, sizeof target - 1), 0);
  EXPECT_NE(target[0], '/') << target;
  EXPECT_EQ(read_file(sys("class/usbmisc/lp0/device/../idVendor")), "0525\n");
  EXPECT_EQ(read_file(sys("class/usbmisc/lp0/device/bInterfaceClass")), "07\n");

  char node_target[512] = {};
  ASSERT_GT(readlink(device_->node_path().c_str(), node_target, sizeof node_target - 1), 0);
  EXPECT_EQ(std::string(node_target), device_->terminal_path());
}

TEST_F(PtyDeviceTest, NoSerialLeavesTheAttributeOut) {
  ASSERT_NO_FATAL_FAILURE(start({"--no-serial"}));
  EXPECT_TRUE(exists(sys("devices/usb1/1-1/idVendor")));
  EXPECT_FALSE(exists(sys("devices/usb1/1-1/serial")));
}

// Stopped and started again, as tests unplug and plug a device, it is a new
// attachment: the kernel would number it anew, so a watch can tell it from
// the printer driver letting go of the same plug.
TEST_F(PtyDeviceTest, EachStartIsANewPlug) {
  // "BUS:ADDRESS" of the USB device on `port`, checked to be numbers a USB
  // bus could hand out and the enumeration reads.
  auto plug_on = [this](const std::string& port) {
    const std::string device = sys("devices/usb1/" + port + "/");
    const int bus = std::stoi(read_file(device + "busnum"));
    const int address = std::stoi(read_file(device + "devnum"));
    EXPECT_TRUE(bus >= 1 && bus <= 999) << bus;
    EXPECT_TRUE(address >= 2 && address <= 127) << address;
    return std::to_string(bus) + ":" + std::to_string(address);
  };
  std::set<std::string> plugs;
  constexpr unsigned kStarts = 5;
  for (unsigned n = 0; n < kStarts; ++n) {
    ASSERT_NO_FATAL_FAILURE(start({"--others", "1"}));
    plugs.insert(plug_on("1-1"));
    // Another vendor's printer keeps its numbers, apart from ours.
    plugs.insert(plug_on("1-2"));
    device_->stop();
  }
  EXPECT_EQ(plugs.size(), kStarts + 1);
}

TEST_F(PtyDeviceTest, ModeSetsTheNodePermissions) {
  ASSERT_NO_FATAL_FAILURE(start({"--mode", "0604"}));
  struct stat info;
  ASSERT_EQ(stat(device_->node_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(PtyDeviceTest, OthersComeFirstInMinorOrder) {
  ASSERT_NO_FATAL_FAILURE(start({"--others", "3"}));
  EXPECT_EQ(device_->minor(), 3u);
  EXPECT_EQ(device_->node_path(), root() + "/dev/usb/lp3");
  std::vector<std::string> classes = list_dir(sys("class/usbmisc"));
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string>{"lp0", "lp1", "lp2", "lp3"}));
  for (int minor = 0; minor < 4; ++minor) {
    const std::string lp = "lp" + std::to_string(minor);
    const std::string entry = sys("class/usbmisc/" + lp);
    EXPECT_EQ(read_file(entry + "/uevent"),
              "MAJOR=180\nMINOR=" + std::to_string(minor) + "\nDEVNAME=usb/" + lp + "\n");
    EXPECT_EQ(read_file(entry + "/device/../idVendor"), minor < 3 ? "1234\n" : "0525\n");
    EXPECT_EQ(read_file(entry + "/device/../idProduct"), minor < 3 ? "5678\n" : "a701\n");
    EXPECT_EQ(read_file(entry + "/device/bInterfaceClass"), "07\n");
    EXPECT_TRUE(exists(root() + "/dev/usb/" + lp));
  }
  EXPECT_EQ(read_file(sys("devices/usb1/1-2/serial")), "OTHER0\n");
  EXPECT_EQ(read_file(sys("devices/usb1/1-4/serial")), "OTHER2\n");

  // Other vendors' nodes lead nowhere that answers.
  const int other = open((root() + "/dev/usb/lp0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(write_all(other, kReadRequest));
  char byte;
  EXPECT_EQ(read(other, &byte, 1), 0);
  close(other);
  EXPECT_EQ(device_->read_requests(), 0u);
}

TEST_F(PtyDeviceTest, AThousandOthersStillLeaveAWorkingDevice) {
  ASSERT_NO_FATAL_FAILURE(start({"--others", "1000", "--interval", "0:0:7"}));
  EXPECT_EQ(list_dir(sys("class/usbmisc")).size(), 1001u);
  EXPECT_EQ(read_file(sys("class/usbmisc/lp1000/device/../idVendor")), "0525\n");
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00000007");
  close(client_);
  client_ = -1;
  device_->stop();
  EXPECT_FALSE(exists(root()));
}

TEST_F(PtyDeviceTest, ChunksCutTheReplyIntoTheGivenPieces) {
  // A long pause so the pieces stay apart even on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(
      start({"--interval", "1:2:3", "--chunks", "5,1", "--chunk-pause", "300"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  std::vector<std::size_t> pieces;
  EXPECT_EQ(read_pieces(client_, 8, &pieces), "00010203");
  EXPECT_EQ(pieces, (std::vector<std::size_t>{5, 1, 2}));
}

TEST_F(PtyDeviceTest, FixedReplyAndSilence) {
  ASSERT_NO_FATAL_FAILURE(start({"--reply", "0012ZZZZ99"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 10), "0012ZZZZ99");
  close(client_);
  client_ = -1;
  device_->stop();

  ASSERT_NO_FATAL_FAILURE(start({"--silent"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  ASSERT_TRUE(eventually([&] { return device_->read_requests() == 1; }));
  struct pollfd p = {client_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);
}

TEST_F(PtyDeviceTest, LateReplyCarriesTheValueAtItsRequest) {
  // Made when the request comes, sent late: a write in between changes the
  // next reply, not this one. A reply still waiting when the device stops
  // is never sent.
  ASSERT_NO_FATAL_FAILURE(start({"--interval", "0:0:7", "--reply-delay", "1500"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  ASSERT_TRUE(write_all(client_, write_request("00000009")));
  ASSERT_TRUE(eventually([&] { return device_->write_requests() == 1; }));
  struct pollfd p = {client_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "a reply went out before its delay";
  EXPECT_EQ(read_exactly(client_, 8), "00000007");
  ASSERT_TRUE(write_all(client_, kReadRequest));
  ASSERT_TRUE(eventually([&] { return device_->read_requests() == 2; }));
  device_->stop();
  EXPECT_FALSE(device_->running());
}

TEST_F(PtyDeviceTest, RecordHoldsExactlyTheBytesSentAndDataPassesUnchanged) {
  const std::string record = dir_.path() + "/record.bin";
  ASSERT_NO_FATAL_FAILURE(start({"--record", record}));
  ASSERT_NO_FATAL_FAILURE(open_client());

  // A megabyte of every byte value, as a file send would deliver it, then a
  // request to show the device still follows the stream after it.
  std::string data(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  for (int value = 0; value < 256; ++value)
    data[static_cast<std::size_t>(value)] = static_cast<char>(value);
  // Any accidental frame in the random data would be answered; break them.
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == '\x1B' && data[i + 1] == 'D') data[i + 1] = 'd';
  }
  ASSERT_TRUE(write_all(client_, data));
  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00000000");
  ASSERT_TRUE(eventually([&] { return device_->bytes_received() == data.size() + 4; }));
  EXPECT_EQ(device_->data_bytes(), data.size());
  EXPECT_EQ(device_->read_requests(), 1u);
  EXPECT_TRUE(read_file(record) == data + kReadRequest) << "record differs";

  // Appends: a second device run adds to the same file.
  close(client_);
  client_ = -1;
  device_->stop();
  ASSERT_NO_FATAL_FAILURE(start({"--record", record}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, "tail"));
  ASSERT_TRUE(eventually([&] { return device_->bytes_received() == 4; }));
  EXPECT_EQ(read_file(record).size(), data.size() + 8);
}

TEST_F(PtyDeviceTest, StopRemovesEverythingItMade) {
  ASSERT_NO_FATAL_FAILURE(start({"--others", "2"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00000000");
  device_->stop();
  EXPECT_FALSE(device_->running());
  EXPECT_FALSE(exists(root()));
  device_->stop();  // twice is harmless

  // A directory that was there before stays, emptied of what the device made.
  ASSERT_EQ(mkdir(root().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(start({}));
  device_->stop();
  EXPECT_TRUE(exists(root()));
  EXPECT_TRUE(list_dir(root()).empty());
}

TEST_F(PtyDeviceTest, StopEndsAStalledReply) {
  // A client that sends requests and never reads fills the terminal with
  // replies; stop() must still return rather than wait for room that never
  // comes. The client writes without blocking, or it would stall first.
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_EQ(fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK), 0);
  std::string requests;
  for (int i = 0; i < 1024; ++i) requests += kReadRequest;
  std::uint64_t sent = 0;
  ASSERT_TRUE(eventually([&] {
    const ssize_t n = write(client_, requests.data(), requests.size());
    if (n > 0) sent += static_cast<std::uint64_t>(n);
    // Stalled: the terminal takes no more and the device has stopped taking
    // bytes, because its replies have nowhere to go.
    return n < 0 && errno == EAGAIN && device_->bytes_received() < sent;
  }));
  EXPECT_GT(device_->read_requests(), 100u);
  device_->stop();
  EXPECT_FALSE(device_->running());
  EXPECT_FALSE(exists(root()));
}

// --rate: the device has taken no byte sooner than the rate allows from the
// first on, so a write of N bytes is done, at the device, N/rate after it
// began at the earliest. Only this lower bound is the behaviour; how close
// to it the device comes is for the benchmarks.
TEST_F(PtyDeviceTest, RateHoldsTheDeviceToItsPace) {
  const std::string record = dir_.path() + "/record.bin";
  ASSERT_NO_FATAL_FAILURE(start({"--rate", "200000", "--record", record}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_all(client_, data + kReadRequest));
  ASSERT_TRUE(
      eventually([&] { return device_->bytes_received() == data.size() + 4; }, 4 * kPatienceMs));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(seconds, 1.5) << "300000 bytes at 200000 a second";
  // Paced, not changed: every byte arrives, and requests are still answered.
  EXPECT_EQ(read_exactly(client_, 8), "00000000");
  EXPECT_TRUE(read_file(record) == data + kReadRequest) << "record differs";
}

TEST_F(PtyDeviceTest, StopDuringASlowTakeKeepsWhatWasSent) {
  // Ten bytes a second: the device is halfway through a long wait when told
  // to stop. It stops at once and keeps every byte the client sent, as a
  // stop without a rate does.
  const std::string record = dir_.path() + "/record.bin";
  ASSERT_NO_FATAL_FAILURE(start({"--rate", "10", "--record", record}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  const std::string data(100, 'x');
  ASSERT_TRUE(write_all(client_, data));
  ASSERT_TRUE(eventually([&] { return device_->bytes_received() >= 1; }));
  EXPECT_LT(device_->bytes_received(), data.size());
  device_->stop();
  EXPECT_FALSE(device_->running());
  EXPECT_EQ(read_file(record), data);
}

TEST_F(PtyDeviceTest, StartFailsCleanlyOnBadPlaces) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);

  struct Case {
    std::string root;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {file, {}},                                                      // root is not a directory
      {file + "/below", {}},                                           // root below a file
      {dir.path() + "/r", {"--record", dir.path() + "/missing/rec"}},  // record unreachable
      {dir.path() + "/" + std::string(300, 'x'), {}},                  // name too long
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options(c.args, &options, nullptr, &error)) << error;
    PtyDevice device(options);
    EXPECT_FALSE(device.start(c.root, &error)) << c.root;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(device.running());
  }
  std::vector<std::string> left = list_dir(dir.path());
  EXPECT_EQ(left, std::vector<std::string>{"plain"});
}

TEST_F(PtyDeviceTest, VanishAfterUnplugsTheDevice) {
  // The limit falls inside the second request: the first is answered, the
  // rest of the stream was never received.
  ASSERT_NO_FATAL_FAILURE(start({"--others", "1", "--vanish-after", "6"}));
  const std::string node = device_->node_path();
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest + kReadRequest));
  EXPECT_EQ(read_exactly(client_, 8), "00000000");
  ASSERT_TRUE(eventually([&] { return device_->vanished(); }));
  EXPECT_EQ(device_->bytes_received(), 6u);
  EXPECT_EQ(device_->read_requests(), 1u);

  // The client learns of it at once rather than waiting forever.
  struct pollfd p = {client_, POLLIN | POLLOUT, 0};
  ASSERT_EQ(poll(&p, 1, kPatienceMs), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  errno = 0;
  EXPECT_EQ(write(client_, "x", 1), -1);
  EXPECT_EQ(errno, EIO);
  char byte;
  EXPECT_LE(read(client_, &byte, 1), 0);

  // Its node and sysfs entries are gone; the other device is still there.
  EXPECT_FALSE(exists(node));
  EXPECT_FALSE(exists(sys("class/usbmisc/lp1")));
  EXPECT_FALSE(exists(sys("devices/usb1/1-1")));
  EXPECT_TRUE(exists(sys("class/usbmisc/lp0/uevent")));
  EXPECT_TRUE(exists(root() + "/dev/usb/lp0"));

  device_->stop();
  EXPECT_FALSE(exists(root()));
}

TEST_F(PtyDeviceTest, VanishDuringALargeWriteFailsTheWrite) {
  // The unplug in the middle of a file send: the client's write must end with
  // an error, and the device has received exactly the bytes up to the limit.
  const std::string record = dir_.path() + "/record.bin";
  ASSERT_NO_FATAL_FAILURE(start({"--vanish-after", "100000", "--record", record}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  const std::string data(1 << 20, 'd');
  errno = 0;
  EXPECT_FALSE(write_all(client_, data));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(device_->vanished());
  EXPECT_EQ(device_->bytes_received(), 100000u);
  EXPECT_EQ(read_file(record).size(), 100000u);
  EXPECT_FALSE(exists(root() + "/dev/usb/lp0"));
}

TEST_F(PtyDeviceTest, ZeroLengthReadsNeverEnd) {
  ASSERT_NO_FATAL_FAILURE(start({"--zero-length"}));
  ASSERT_NO_FATAL_FAILURE(open_client());
  ASSERT_TRUE(write_all(client_, kReadRequest));
  ASSERT_TRUE(write_all(client_, write_request("00010203")));
  // More reads than the terminal holds at once: the device keeps it filled.
  for (int i = 0; i < 40000; ++i) {
    struct pollfd p = {client_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kPatienceMs), 1) << "read " << i;
    char buffer[16];
    ASSERT_EQ(read(client_, buffer, sizeof buffer), 0) << "read " << i;
  }
  ASSERT_TRUE(eventually([&] { return device_->write_requests() == 1; }));
  EXPECT_EQ(device_->read_requests(), 1u);
  EXPECT_EQ(device_->interval(), (Interval{1, 2, 3}));
}

}  // namespace
}  // namespace qv::sim
