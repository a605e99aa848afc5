// The printer gadget transport against stand-ins for the gadget node: a
// sequenced-packet socket pair keeps each write one message, as each write on
// the gadget is one USB transfer; a node opened by its path, whose opening
// and reopening the controller's state drives, is a pseudo-terminal behind a
// link. The real node is exercised in the guest of the real-kernel stage.
#include "sim/linux/gadget_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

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

// A gadget node opened by its path, with a stand-in for its controller. The
// node is a link that points at a pseudo-terminal's slave, whose master is
// the host's end, while the node opens, and at a socket while it refuses
// (ENXIO, as a node with no device behind it). The controller's state is a
// file, an eventfd stands for the notice of its changes, and the reads of
// the file are counted: the device reads the state after each refused open,
// so the count says that it tried again.
class GadgetNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    changes_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(changes_, 0) << strerror(errno);
    write_file(state_, "configured\n");
    reads_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads_, 0) << strerror(errno);
    ASSERT_GE(inotify_add_watch(reads_, state_.c_str(), IN_ACCESS), 0) << strerror(errno);
    Options options;
    std::string error;
    ASSERT_TRUE(parse_options({"--interval", "1:30:0"}, &options, nullptr, &error)) << error;
    device_ = std::make_unique<GadgetDevice>(options);
    device_->watch_stand_in_controller(state_, changes_);
  }

  void TearDown() override {
    if (device_) device_->stop();
    for (const int master : masters_) close(master);
    if (reads_ >= 0) close(reads_);
    if (changes_ >= 0) close(changes_);
  }

  // Points the node at a new pseudo-terminal in raw mode; its master, the
  // host's end, or -1.
  int plug_in() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    masters_.push_back(master);
    const char* slave = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    termios mode{};
    if (slave == nullptr || tcgetattr(master, &mode) != 0) return -1;
    cfmakeraw(&mode);
    // On the master, this sets the slave's mode, which the device meets.
    if (tcsetattr(master, TCSANOW, &mode) != 0) return -1;
    const std::string link = dir_.path() + "/next";
    unlink(link.c_str());
    if (symlink(slave, link.c_str()) != 0 || rename(link.c_str(), node_.c_str()) != 0) return -1;
    return master;
  }

  // Puts a socket where the node is: opening it fails with ENXIO.
  bool refuse() {
    const std::string socket_path = dir_.path() + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound && rename(socket_path.c_str(), node_.c_str()) == 0;
  }

  // The controller's state becomes `state`, written in place over the old
  // one and never truncated: the device keeps the file open and reads its
  // first line only. `notify`: with the notice a change brings.
  void set_state(const std::string& state, bool notify = true) {
    const int fd = open(state_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string line = state + "\n";
    EXPECT_EQ(pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    close(fd);
    if (notify) {
      EXPECT_EQ(eventfd_write(changes_, 1), 0);
    }
  }

  // The reads of the state that came within `ms`.
  int state_reads_within(int ms) {
    struct pollfd p = {reads_, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? state_reads() : 0;
  }

  // How many times the device has read the controller's state since the
  // last call; with `at_least`, waits for that many first.
  int state_reads(int at_least = 0) {
    int count = 0;
    do {
      alignas(inotify_event) char events[4096];
      const ssize_t n = read(reads_, events, sizeof events);
      if (n > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          ++count;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        continue;
      }
      if (count >= at_least) break;
      struct pollfd p = {reads_, POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) <= 0) break;
    } while (true);
    return count;
  }

  // How many times the device reads the controller's state while `work`
  // runs; read as they come, since inotify merges events left waiting.
  int state_reads_during(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    int count = 0;
    while (!done) count += state_reads_within(10);
    worker.join();
    return count + state_reads_within(0);
  }

  // True once the device has taken the notice of the last change: every
  // try it began before then is over.
  bool notice_taken() const {
    struct pollfd p = {changes_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  // True when the node stays closed for `ms`.
  bool stays_disconnected(int ms) const {
    for (int waited = 0; waited < ms; waited += 10) {
      if (!device_->disconnected()) return false;
      poll(nullptr, 0, 10);
    }
    return device_->disconnected();
  }

  // True when the device on `master` answers a read request.
  static bool answers(int master) {
    return write_all(master, kReadRequest) && read_exactly(master, 8) == "00011E00";
  }

  TempDir dir_;
  const std::string node_ = dir_.path() + "/g_printer0";
  const std::string state_ = dir_.path() + "/state";
  int changes_ = -1;
  int reads_ = -1;
  std::vector<int> masters_;
  std::unique_ptr<GadgetDevice> device_;
};

TEST_F(GadgetNodeTest, ANewConfigurationIsTriedUntilTheNodeOpens) {
  const int first = plug_in();
  ASSERT_GE(first, 0);
  std::string error;
  ASSERT_TRUE(device_->start(node_, &error)) << error;
  EXPECT_TRUE(answers(first));

  // The host enumerates the device again, and the node refuses for a while
  // after the controller says configured.
  ASSERT_TRUE(refuse());
  state_reads();
  set_state("configured");
  ASSERT_TRUE(eventually([&] { return device_->disconnected(); }));
  EXPECT_GE(state_reads(3), 3) << "the device stopped trying";
  const int second = plug_in();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(eventually([&] { return !device_->disconnected(); }));
  EXPECT_TRUE(answers(second));
  EXPECT_EQ(device_->read_requests(), 2u);
}

TEST_F(GadgetNodeTest, TriesFollowTheController) {
  ASSERT_GE(plug_in(), 0);
  std::string error;
  ASSERT_TRUE(device_->start(node_, &error)) << error;
  ASSERT_TRUE(refuse());
  set_state("configured");
  ASSERT_GE(state_reads(3), 3);

  // The host goes before the node opened: no more tries, even once the
  // node would open, until the host configures the device again.
  set_state("default");
  ASSERT_TRUE(eventually([&] { return notice_taken(); }));
  const int master = plug_in();
  ASSERT_GE(master, 0);
  EXPECT_TRUE(stays_disconnected(300)) << "the node was opened with no host there";
  set_state("configured");
  ASSERT_TRUE(eventually([&] { return !device_->disconnected(); }));
  EXPECT_TRUE(answers(master));
}

TEST_F(GadgetNodeTest, StopEndsTheTries) {
  ASSERT_GE(plug_in(), 0);
  std::string error;
  ASSERT_TRUE(device_->start(node_, &error)) << error;
  ASSERT_TRUE(refuse());
  set_state("configured");
  // Far into the pauses, each as long as they get.
  ASSERT_GE(state_reads(8), 8);
  device_->stop();
  EXPECT_FALSE(device_->running());
}

TEST_F(GadgetNodeTest, StartWaitsForANodeThatRefusesWhileConfigured) {
  ASSERT_TRUE(refuse());
  bool started = false;
  std::string error;
  std::thread starting([&] { started = device_->start(node_, &error); });
  const int reads = state_reads(3);
  const int master = plug_in();
  starting.join();
  ASSERT_GE(reads, 3) << "no second try";
  ASSERT_GE(master, 0);
  ASSERT_TRUE(started) << error;
  EXPECT_TRUE(answers(master));
}

// A start that cannot succeed says why; it waits only for a node that
// refuses while the controller says configured, and not for ever.
TEST_F(GadgetNodeTest, StartFailsClearly) {
  struct Case {
    const char* state;
    bool node_refuses;  // else it is missing
    bool tries_again;
    const char* says;
  };
  const Case cases[] = {
      {"configured", false, false, "No such file or directory"},
      {"not attached", true, false, "No such device or address"},
      {"configured", true, true, "the node did not open for 5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.node_refuses ? ", refusing node" : ", no node"));
    unlink(node_.c_str());
    if (c.node_refuses) {
      ASSERT_TRUE(refuse());
    }
    set_state(c.state, false);
    state_reads();
    std::string error;
    bool started = true;
    const int reads = state_reads_during([&] { started = device_->start(node_, &error); });
    EXPECT_FALSE(started);
    EXPECT_FALSE(device_->running());
    EXPECT_NE(error.find("cannot open " + node_), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(reads > 1, c.tries_again) << reads << " reads";
  }
}

}  // namespace
}  // namespace qv::sim
