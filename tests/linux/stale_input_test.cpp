// What opening a printer node's pipe costs and does, measured on a real
// node: a FIFO stands in for the printer driver's node (a character device
// that is no terminal, as usblp's is). The open reads stale input away and
// waits until the node has been quiet for ten of the device's bus frames
// (2.5 ms at least); a terminal's input is flushed instead, without a wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/os.h"
#include "tests/linux/linux_test_support.h"
#include "tests/support/wait.h"

namespace qv::os::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

std::string pipe_path() {
  return expected_path("vid_0525&pid_a701", "SIM0001") + "\\" + std::string(usb::kPipeName);
}

TEST(StaleInput, AnOpenWaitsTenBusFramesOfQuietAndTakesNothingStale) {
  const struct {
    const char* speed;  // null: no attribute
    microseconds quiet;
  } cases[] = {
      {"12\n", microseconds(10000)},
      {"480\n", microseconds(2500)},
      {nullptr, microseconds(10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed != nullptr ? c.speed : "(no speed)");
    FakeDeviceRoot tree;
    FakeInterface i;
    if (c.speed != nullptr) i.speed = c.speed;
    tree.add(i);
    ASSERT_EQ(mkfifo(tree.node(i).c_str(), 0600), 0);
    // The device's side: it holds the node open, with a reply left over
    // from an exchange its reader gave up.
    const int device = open(tree.node(i).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device, 0);
    ASSERT_EQ(write(device, "1 2 3\r\n", 7), 7);
    const std::unique_ptr<Backend> os = tree.make_backend();
    ASSERT_EQ(enumerate(*os).size(), 1u);

    const auto began = Clock::now();
    const Handle h = os->create_file(pipe_path().c_str(), kGenericRead | kGenericWrite,
                                     kShareRead | kShareWrite, kOpenExisting, 0);
    const auto took = Clock::now() - began;
    ASSERT_TRUE(is_valid(h)) << os->last_error();
    EXPECT_GE(took, c.quiet) << "opened after "
                             << std::chrono::duration_cast<microseconds>(took).count() << " us";
    // The stale reply is gone: the next read gets what the device says now.
    ASSERT_EQ(write(device, "4 5 6\r\n", 7), 7);
    char got[16] = {};
    std::uint32_t done = 0;
    EXPECT_TRUE(os->read_file(h, got, sizeof got, &done, nullptr));
    EXPECT_EQ(std::string(got, done), "4 5 6\r\n");
    EXPECT_TRUE(os->close_handle(h));
    close(device);
  }
}

TEST(StaleInput, ATerminalsInputIsFlushedWithoutAWait) {
  FakeDeviceRoot tree;
  FakeInterface i;
  i.speed = "12\n";
  tree.add(i);
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(symlink(pty.slave_path().c_str(), tree.node(i).c_str()), 0);
  ASSERT_TRUE(pty.send("1 2 3\r\n"));
  ASSERT_TRUE(qv::test::eventually([&] { return pty.slave_has_input(); }));
  const std::unique_ptr<Backend> os = tree.make_backend();
  ASSERT_EQ(enumerate(*os).size(), 1u);
  const Handle h = os->create_file(pipe_path().c_str(), kGenericRead | kGenericWrite,
                                   kShareRead | kShareWrite, kOpenExisting, 0);
  ASSERT_TRUE(is_valid(h)) << os->last_error();
  ASSERT_TRUE(pty.send("4 5 6\r\n"));
  char got[16] = {};
  std::uint32_t done = 0;
  EXPECT_TRUE(os->read_file(h, got, sizeof got, &done, nullptr));
  EXPECT_EQ(std::string(got, done), "4 5 6\r\n");
  EXPECT_TRUE(os->close_handle(h));
}

}  // namespace
}  // namespace qv::os::testing
