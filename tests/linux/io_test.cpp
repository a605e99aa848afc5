// Reads, writes, waits and cancellation on a pseudo-terminal standing in for
// the usblp node, reached through its interface and pipe paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/linux/linux_test_support.h"
#include "tests/support/thread_state.h"
#include "tests/support/wait.h"

namespace qv::os::testing {
namespace {

// Where the backend's waits for a device sleep: its polls, and the write
// a blocking write leaves to the driver.
constexpr std::initializer_list<long> kPollCalls = {SYS_poll, SYS_ppoll};
constexpr std::initializer_list<long> kTransferCalls = {SYS_poll, SYS_ppoll, SYS_write};

class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    FakeInterface i;
    tree.add(i);
    ASSERT_EQ(symlink(pty.slave_path().c_str(), tree.node(i).c_str()), 0);
    const std::vector<std::string> paths = enumerate(os);
    ASSERT_EQ(paths.size(), 1u);
    interface_path = paths[0];
    pipe_path = interface_path + "\\PIPE01";
    read_event = os.create_event(true, false);
    write_event = os.create_event(true, false);
    ASSERT_TRUE(is_valid(read_event));
    ASSERT_TRUE(is_valid(write_event));
    olr.event = read_event;
    olw.event = write_event;
  }
  void TearDown() override {
    if (is_valid(pipe)) os.close_handle(pipe);
    os.close_handle(read_event);
    os.close_handle(write_event);
  }

  Handle open_pipe(std::uint32_t flags = kFlagOverlapped) {
    return os.create_file(pipe_path.c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting, flags);
  }

  // A read that must stay pending: nothing has been sent.
  void start_pending_read(char* buffer, std::uint32_t count) {
    std::uint32_t done = 77;
    ASSERT_FALSE(os.read_file(pipe, buffer, count, &done, &olr));
    ASSERT_EQ(os.last_error(), kErrorIoPending);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(olr.internal, kStatusPending);
  }

  std::string error_text(ErrorCode code) {
    std::string text;
    return os.system_message(code, text) ? text : "(no text)";
  }

  FakeDeviceRoot tree;
  std::unique_ptr<Backend> made = tree.make_backend();
  Backend& os = *made;
  Pty pty;
  std::string interface_path;
  std::string pipe_path;
  Handle pipe = kNoHandle;
  Handle read_event = kNoHandle;
  Handle write_event = kNoHandle;
  Overlapped olr;
  Overlapped olw;
};

TEST_F(DeviceIo, InterfacePathOpensSharedAndPipePathExclusively) {
  const Handle probe = os.create_file(interface_path.c_str(), kGenericRead | kGenericWrite,
                                      kShareRead | kShareWrite, kOpenExisting, 0);
  ASSERT_TRUE(is_valid(probe));
  EXPECT_TRUE(os.close_handle(probe));

  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  for (const std::string& path : {pipe_path, interface_path}) {
    const Handle second =
        os.create_file(path.c_str(), kGenericRead | kGenericWrite,
                       path == pipe_path ? 0 : kShareRead | kShareWrite, kOpenExisting, 0);
    EXPECT_EQ(second, kInvalidHandle) << path;
    EXPECT_EQ(os.last_error(), kErrorBusy);
  }
  EXPECT_NE(error_text(kErrorBusy).find("device busy"), std::string::npos);

  // Closing lets the next request have it.
  EXPECT_TRUE(os.close_handle(pipe));
  pipe = open_pipe();
  EXPECT_TRUE(is_valid(pipe));
}

TEST_F(DeviceIo, StaleInputIsDroppedOnOpen) {
  ASSERT_TRUE(pty.send("OLDREPLY"));
  ASSERT_TRUE(pty.slave_has_input());
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char buffer[8];
  start_pending_read(buffer, sizeof buffer);
}

TEST_F(DeviceIo, OverlappedWriteCompletesAtOnceAndSetsItsEvent) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  const std::string frame =
      "\x1b"
      "DPW00010203";
  std::uint32_t done = 0;
  ASSERT_TRUE(
      os.write_file(pipe, frame.data(), static_cast<std::uint32_t>(frame.size()), &done, &olw));
  EXPECT_EQ(done, frame.size());
  EXPECT_EQ(os.wait_for_single_object(write_event, 0), kWaitObject0);
  EXPECT_TRUE(os.get_overlapped_result(pipe, &olw, &done, false));
  EXPECT_EQ(done, frame.size());
  EXPECT_EQ(pty.receive(frame.size()), frame);
}

TEST_F(DeviceIo, PendingReadTimesOutThenCompletesPieceByPiece) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char buffer[8] = {};
  start_pending_read(buffer, 8);

  std::uint32_t done = 0;
  EXPECT_FALSE(os.get_overlapped_result(pipe, &olr, &done, false));
  EXPECT_EQ(os.last_error(), kErrorIoIncomplete);
  EXPECT_EQ(os.wait_for_single_object(read_event, 50), kWaitTimeout);
  EXPECT_EQ(olr.internal, kStatusPending);  // still under way after the time-out

  ASSERT_TRUE(pty.send("00010"));
  ASSERT_EQ(os.wait_for_single_object(read_event, kPatienceMs), kWaitObject0);
  ASSERT_TRUE(os.reset_event(read_event));
  ASSERT_TRUE(os.get_overlapped_result(pipe, &olr, &done, false));
  EXPECT_EQ(done, 5u);

  // The second read may complete at once or pend; either way the event tells.
  std::uint32_t immediate = 0;
  const bool at_once = os.read_file(pipe, buffer + 5, 3, &immediate, &olr);
  if (!at_once) {
    ASSERT_EQ(os.last_error(), kErrorIoPending);
  }
  ASSERT_TRUE(pty.send("203"));
  ASSERT_EQ(os.wait_for_single_object(read_event, kPatienceMs), kWaitObject0);
  ASSERT_TRUE(os.get_overlapped_result(pipe, &olr, &done, false));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, 8), "00010203");
}

TEST_F(DeviceIo, PendingWriteGoesOnUntilTheLastByte) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  // Far more than a stalled reader absorbs, so the write must pend.
  std::string block(std::size_t{256} * 1024, '\0');
  for (std::size_t n = 0; n < block.size(); ++n) block[n] = static_cast<char>(n * 7 + n / 251);
  std::uint32_t done = 0;
  ASSERT_FALSE(
      os.write_file(pipe, block.data(), static_cast<std::uint32_t>(block.size()), &done, &olw));
  ASSERT_EQ(os.last_error(), kErrorIoPending);
  EXPECT_EQ(os.wait_for_single_object(write_event, 20), kWaitTimeout);

  std::string arrived;
  std::thread reader([&] { arrived = pty.receive(block.size()); });
  const std::uint32_t result = os.wait_for_single_object(write_event, kPatienceMs);
  reader.join();
  ASSERT_EQ(result, kWaitObject0);
  ASSERT_TRUE(os.get_overlapped_result(pipe, &olw, &done, false));
  EXPECT_EQ(done, block.size());
  EXPECT_TRUE(arrived == block);
}

TEST_F(DeviceIo, CancelFromAnotherThreadEndsAWaitAborted) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char buffer[8];
  start_pending_read(buffer, 8);
  const int waiter = qv::test::this_thread_id();
  bool waited = false;
  std::thread canceller([&] {
    waited = qv::test::wait_until_blocked_in(waiter, kPollCalls);
    os.cancel_io(pipe);
  });
  Watchdog watchdog([&] { pty.close_master(); });
  const std::uint32_t result = os.wait_for_single_object(read_event, kInfinite);
  EXPECT_FALSE(watchdog.disarm()) << "the wait outlived the cancel";
  canceller.join();
  EXPECT_TRUE(waited) << "the wait never blocked";
  ASSERT_EQ(result, kWaitObject0);
  std::uint32_t done = 5;
  EXPECT_FALSE(os.get_overlapped_result(pipe, &olr, &done, false));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  EXPECT_EQ(done, 0u);
  EXPECT_NE(error_text(kErrorOperationAborted).find("aborted"), std::string::npos);

  // The cancel sticks to the handle: a read started afterwards fails at once
  // even with the reply there. The next open starts clean.
  ASSERT_TRUE(os.reset_event(read_event));
  ASSERT_TRUE(pty.send("ABCDEFGH"));
  ASSERT_TRUE(pty.slave_has_input());
  EXPECT_FALSE(os.read_file(pipe, buffer, 8, &done, &olr));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  ASSERT_TRUE(os.close_handle(pipe));
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  start_pending_read(buffer, 8);
  ASSERT_TRUE(pty.send("ABCDEFGH"));
  ASSERT_EQ(os.wait_for_single_object(read_event, kPatienceMs), kWaitObject0);
  EXPECT_TRUE(os.get_overlapped_result(pipe, &olr, &done, false));
  EXPECT_EQ(done, 8u);
}

TEST_F(DeviceIo, CancelJustBeforeABlockingWriteIsNotLost) {
  // The window a closing dialog can hit: the worker has checked that nothing
  // was cancelled, the cancel comes, then the worker starts its write to a
  // device that has stopped reading. The write must end at once, not wait.
  pipe = open_pipe(0);
  ASSERT_TRUE(is_valid(pipe));
  ASSERT_TRUE(os.cancel_io(pipe));
  std::vector<char> block(1 << 20, 'x');
  Watchdog watchdog([&] { pty.close_master(); });
  std::uint32_t done = 7;
  EXPECT_FALSE(
      os.write_file(pipe, block.data(), static_cast<std::uint32_t>(block.size()), &done, nullptr));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  EXPECT_FALSE(watchdog.disarm()) << "the write waited for the device despite the cancel";
  EXPECT_EQ(done, 0u);
  std::uint32_t written = 0;
  EXPECT_FALSE(os.write_file(pipe, block.data(), 12, &written, &olw));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
}

TEST_F(DeviceIo, CancelEndsBlockingReadsAndWrites) {
  std::vector<char> block(1 << 20);
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "write");
    // A cancel sticks to its handle: each case gets a fresh one.
    if (is_valid(pipe)) os.close_handle(pipe);
    pipe = open_pipe(0);
    ASSERT_TRUE(is_valid(pipe));
    std::atomic<int> worker_id{0};
    bool ok = true;
    ErrorCode error = 0;
    std::thread worker([&] {
      worker_id = qv::test::this_thread_id();
      std::uint32_t done = 0;
      ok = reading ? os.read_file(pipe, block.data(), 8, &done, nullptr)
                   : os.write_file(pipe, block.data(), static_cast<std::uint32_t>(block.size()),
                                   &done, nullptr);
      error = os.last_error();
    });
    // The cancel comes once the call sleeps inside the system: in the
    // driver's write, or waiting for the device to read or answer.
    EXPECT_TRUE(qv::test::eventually([&] { return worker_id != 0; }) &&
                qv::test::wait_until_blocked_in(worker_id, kTransferCalls))
        << "the call never blocked";
    Watchdog watchdog([&] { pty.close_master(); });  // the hang-up frees the worker
    os.cancel_io(pipe);
    worker.join();
    EXPECT_FALSE(watchdog.disarm()) << "cancel_io did not end it";
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kErrorOperationAborted);
  }
}

TEST_F(DeviceIo, ClosingWithAReadPendingCompletesItAborted) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char buffer[8];
  start_pending_read(buffer, 8);
  ASSERT_TRUE(os.close_handle(pipe));
  EXPECT_EQ(os.wait_for_single_object(read_event, 0), kWaitObject0);
  EXPECT_EQ(olr.internal, kErrorOperationAborted);
  EXPECT_FALSE(os.get_overlapped_result(pipe, &olr, nullptr, false));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  pipe = kNoHandle;

  // Closing a wait's file from another thread ends that wait too.
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  start_pending_read(buffer, 8);
  const int waiter = qv::test::this_thread_id();
  bool waited = false;
  std::thread closer([&] {
    waited = qv::test::wait_until_blocked_in(waiter, kPollCalls);
    os.close_handle(pipe);
  });
  Watchdog watchdog([&] { pty.close_master(); });
  EXPECT_EQ(os.wait_for_single_object(read_event, kInfinite), kWaitObject0);
  EXPECT_FALSE(watchdog.disarm()) << "the wait outlived the close";
  closer.join();
  EXPECT_TRUE(waited) << "the wait never blocked";
  EXPECT_EQ(olr.internal, kErrorOperationAborted);
  pipe = kNoHandle;
}

TEST_F(DeviceIo, DeviceGoneIsAnErrorNotAHang) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char buffer[8];
  start_pending_read(buffer, 8);
  pty.close_master();
  ASSERT_EQ(os.wait_for_single_object(read_event, kPatienceMs), kWaitObject0);
  std::uint32_t done = 0;
  EXPECT_FALSE(os.get_overlapped_result(pipe, &olr, &done, false));
  const ErrorCode read_error = os.last_error();
  EXPECT_TRUE(read_error == kErrorDeviceNotConnected || read_error == kErrorIoDevice) << read_error;

  // Later reads and writes, blocking or not, fail at once as well.
  EXPECT_FALSE(os.read_file(pipe, buffer, 8, &done, &olr) &&
               os.wait_for_single_object(read_event, kPatienceMs) == kWaitObject0 &&
               os.get_overlapped_result(pipe, &olr, &done, false));
  const std::string block(std::size_t{64} * 1024, 'x');
  EXPECT_FALSE(
      os.write_file(pipe, block.data(), static_cast<std::uint32_t>(block.size()), &done, nullptr));
  EXPECT_NE(os.last_error(), kErrorSuccess);

  EXPECT_NE(error_text(kErrorDeviceNotConnected).find("no such device"), std::string::npos);
}

TEST_F(DeviceIo, BlockingMegabyteWriteArrivesWhole) {
  pipe = open_pipe(0);
  ASSERT_TRUE(is_valid(pipe));
  std::string block(1 << 20, '\0');
  for (std::size_t n = 0; n < block.size(); ++n) block[n] = static_cast<char>(n % 253);
  std::string arrived;
  std::thread reader([&] { arrived = pty.receive(block.size()); });
  std::uint32_t done = 0;
  const bool ok =
      os.write_file(pipe, block.data(), static_cast<std::uint32_t>(block.size()), &done, nullptr);
  reader.join();
  EXPECT_TRUE(ok) << os.last_error();
  EXPECT_EQ(done, block.size());
  EXPECT_EQ(arrived.size(), block.size());
  EXPECT_TRUE(arrived == block);
}

TEST_F(DeviceIo, BlockingReadReturnsWhatOneTransferBrought) {
  pipe = open_pipe(0);
  ASSERT_TRUE(is_valid(pipe));
  // Sent once the read waits for the device, so it comes as one transfer.
  const int reader = qv::test::this_thread_id();
  bool waited = false;
  std::thread sender([&] {
    waited = qv::test::wait_until_blocked_in(reader, kPollCalls);
    pty.send("12345");
  });
  char buffer[8] = {};
  std::uint32_t done = 0;
  EXPECT_TRUE(os.read_file(pipe, buffer, 8, &done, nullptr));
  sender.join();
  EXPECT_TRUE(waited) << "the read never blocked";
  EXPECT_EQ(std::string(buffer, done), "12345");
}

TEST_F(DeviceIo, EventsWorkWithoutAnyOperation) {
  const Handle manual = os.create_event(true, true);
  const Handle automatic = os.create_event(false, false);
  EXPECT_EQ(os.wait_for_single_object(manual, 0), kWaitObject0);
  EXPECT_EQ(os.wait_for_single_object(manual, 0), kWaitObject0);  // stays set
  EXPECT_EQ(os.wait_for_single_object(automatic, 10), kWaitTimeout);

  // Set while the wait sleeps on it, not before it began.
  const int waiter = qv::test::this_thread_id();
  bool waited = false;
  std::thread setter([&] {
    waited = qv::test::wait_until_blocked_in(waiter, {SYS_futex});
    os.set_event(automatic);
  });
  EXPECT_EQ(os.wait_for_single_object(automatic, kPatienceMs), kWaitObject0);
  setter.join();
  EXPECT_TRUE(waited) << "the wait never blocked";
  EXPECT_EQ(os.wait_for_single_object(automatic, 0), kWaitTimeout);  // the wait took it

  EXPECT_TRUE(os.reset_event(manual));
  EXPECT_EQ(os.wait_for_single_object(manual, 0), kWaitTimeout);
  EXPECT_TRUE(os.close_handle(manual));
  EXPECT_TRUE(os.close_handle(automatic));
  EXPECT_FALSE(os.set_event(manual));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  EXPECT_EQ(os.wait_for_single_object(automatic, 0), kWaitFailed);
}

// A node that behaves like the printer driver where the pseudo-terminal does
// not: a FIFO takes a small write into a page it has already started while it
// reports no room (POLLOUT clear), as the driver takes a write it has only
// queued; and it has no terminal to flush at open.
class QueuedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeInterface i;
    tree.add(i);
    ASSERT_EQ(mkfifo(tree.node(i).c_str(), 0600), 0);
    other_end = open(tree.node(i).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other_end, 0);
    const std::vector<std::string> paths = enumerate(os);
    ASSERT_EQ(paths.size(), 1u);
    pipe_path = paths[0] + "\\PIPE01";
    event = os.create_event(true, false);
    overlapped.event = event;
  }
  void TearDown() override {
    if (is_valid(pipe)) os.close_handle(pipe);
    os.close_handle(event);
    if (other_end >= 0) close(other_end);
  }

  Handle open_pipe() {
    return os.create_file(pipe_path.c_str(), kGenericRead | kGenericWrite, 0, kOpenExisting,
                          kFlagOverlapped);
  }

  // Fills the FIFO until it reports no room, leaving its last page part used.
  void stuff() {
    const std::string page(4096 - 100, 's');
    while (write(other_end, page.data(), page.size()) > 0) {
    }
    pollfd room{other_end, POLLOUT, 0};
    ASSERT_EQ(poll(&room, 1, 0), 0) << "the FIFO still reports room";
  }

  FakeDeviceRoot tree;
  std::unique_ptr<Backend> made = tree.make_backend();
  Backend& os = *made;
  int other_end = -1;
  std::string pipe_path;
  Handle pipe = kNoHandle;
  Handle event = kNoHandle;
  Overlapped overlapped;
};

TEST_F(QueuedDevice, WriteCompletesOnlyOnceTheDriverHasSentIt) {
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  stuff();
  const char frame[] =
      "\x1b"
      "DPW00011E00";
  std::uint32_t done = 0;
  // Taken into the queue, but not sent: reporting it done would let a close
  // throw it away.
  ASSERT_FALSE(os.write_file(pipe, frame, 12, &done, &overlapped));
  ASSERT_EQ(os.last_error(), kErrorIoPending);
  EXPECT_EQ(os.wait_for_single_object(event, 50), kWaitTimeout);
  std::uint32_t so_far = 0;
  EXPECT_FALSE(os.get_overlapped_result(pipe, &overlapped, &so_far, false));
  EXPECT_EQ(os.last_error(), kErrorIoIncomplete);

  std::vector<char> page(8192);
  ASSERT_GT(read(other_end, page.data(), page.size()), 0);
  ASSERT_EQ(os.wait_for_single_object(event, kPatienceMs), kWaitObject0);
  EXPECT_TRUE(os.get_overlapped_result(pipe, &overlapped, &done, false));
  EXPECT_EQ(done, 12u);
}

TEST_F(QueuedDevice, InputLeftFromAnEarlierExchangeIsDiscardedAtOpen) {
  // A reply that came after its reader gave up; no terminal flush applies.
  ASSERT_EQ(write(other_end, "00010203", 8), 8);
  pipe = open_pipe();
  ASSERT_TRUE(is_valid(pipe));
  char reply[8];
  std::uint32_t done = 0;
  EXPECT_FALSE(os.read_file(pipe, reply, 8, &done, &overlapped));
  EXPECT_EQ(os.last_error(), kErrorIoPending) << "the old reply was taken as the new one";
}

}  // namespace
}  // namespace qv::os::testing
