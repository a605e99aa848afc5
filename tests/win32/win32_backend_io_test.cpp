// The Win32 backend's file, event and wait calls against a named pipe whose
// server end stands in for the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/win32/pipe_server.h"

namespace qv::os {
namespace {

using test::kGenerousWaitMs;
using test::PipeServer;
using test::unique_pipe_name;

constexpr std::uint32_t kReadWrite = kGenericRead | kGenericWrite;

// A device pipe opened as the interval transfers open it: overlapped, one
// manual-reset event per direction.
class OverlappedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.valid());
    client = os.create_file(server.name().c_str(), kReadWrite, 0, kOpenExisting, kFlagOverlapped);
    ASSERT_TRUE(is_valid(client)) << "error " << os.last_error();
    ASSERT_TRUE(server.accept());
    read_record.event = os.create_event(true, false);
    write_record.event = os.create_event(true, false);
    ASSERT_TRUE(is_valid(read_record.event));
    ASSERT_TRUE(is_valid(write_record.event));
  }
  void TearDown() override {
    if (is_valid(client)) {
      os.cancel_io(client);
      // The kernel may still write into a cancelled read's record: let it finish.
      if (read_record.internal == kStatusPending) {
        os.wait_for_single_object(read_record.event, kGenerousWaitMs);
      }
      os.close_handle(client);
    }
    if (is_valid(read_record.event)) os.close_handle(read_record.event);
    if (is_valid(write_record.event)) os.close_handle(write_record.event);
  }

  // Issues a read of `count` bytes that must stay pending.
  void start_pending_read(std::uint32_t count) {
    os.reset_event(read_record.event);
    std::uint32_t done = 0;
    ASSERT_FALSE(os.read_file(client, buffer, count, &done, &read_record));
    ASSERT_EQ(os.last_error(), kErrorIoPending);
  }

  // Waits for the read issued by start_pending_read and returns its count.
  std::uint32_t complete_read() {
    EXPECT_EQ(os.wait_for_single_object(read_record.event, kGenerousWaitMs), kWaitObject0);
    std::uint32_t done = 0;
    EXPECT_TRUE(os.get_overlapped_result(client, &read_record, &done, false))
        << "error " << os.last_error();
    return done;
  }

  Backend& os = native_backend();
  PipeServer server{unique_pipe_name("overlapped")};
  Handle client = kInvalidHandle;
  Overlapped read_record;
  Overlapped write_record;
  char buffer[16] = {};
};

TEST_F(OverlappedPipe, FourByteWriteCompletesAtOnceAndArrives) {
  std::uint32_t done = 0;
  ASSERT_TRUE(os.write_file(client, "ab\x00\xff", 4, &done, &write_record))
      << "error " << os.last_error();
  EXPECT_EQ(done, 4u);
  char received[4];
  ASSERT_TRUE(server.read_exactly(received, 4));
  EXPECT_EQ(std::string(received, 4), std::string("ab\x00\xff", 4));
}

TEST_F(OverlappedPipe, ReadFromSilentServerStaysPendingUntilDataComes) {
  start_pending_read(8);
  EXPECT_EQ(os.wait_for_single_object(read_record.event, 200), kWaitTimeout);
  std::uint32_t done = 0;
  EXPECT_FALSE(os.get_overlapped_result(client, &read_record, &done, false));
  EXPECT_EQ(os.last_error(), kErrorIoIncomplete);
  EXPECT_EQ(read_record.internal, kStatusPending);

  // The read is still alive and takes a late reply.
  ASSERT_TRUE(server.write("00010203"));
  EXPECT_EQ(complete_read(), 8u);
  EXPECT_EQ(std::string(buffer, 8), "00010203");
}

TEST_F(OverlappedPipe, ReplyInTwoPartsCompletesTwoReads) {
  start_pending_read(8);
  ASSERT_TRUE(server.write("0001a"));
  EXPECT_EQ(complete_read(), 5u);
  EXPECT_EQ(std::string(buffer, 5), "0001a");

  os.reset_event(read_record.event);
  std::uint32_t done = 0;
  if (!os.read_file(client, buffer + 5, 3, &done, &read_record)) {
    ASSERT_EQ(os.last_error(), kErrorIoPending);
  }
  ASSERT_TRUE(server.write("b0c"));
  EXPECT_EQ(complete_read(), 3u);
  EXPECT_EQ(std::string(buffer, 8), "0001ab0c");
}

// Cancelling from the reading thread and from another one, as a dialog's
// close would.
class CancelPendingRead : public OverlappedPipe, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelPendingRead, CompletesWithOperationAborted) {
  start_pending_read(8);
  if (GetParam()) {
    std::atomic<bool> cancelled{false};
    std::thread other([&] { cancelled = os.cancel_io(client); });
    other.join();
    EXPECT_TRUE(cancelled);
  } else {
    EXPECT_TRUE(os.cancel_io(client));
  }
  ASSERT_EQ(os.wait_for_single_object(read_record.event, kGenerousWaitMs), kWaitObject0);
  std::uint32_t done = 99;
  EXPECT_FALSE(os.get_overlapped_result(client, &read_record, &done, false));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  EXPECT_EQ(done, 0u);

  // The cancel sticks to the handle: the next read fails at once, though
  // the device has data for it.
  ASSERT_TRUE(server.write("12345678"));
  os.reset_event(read_record.event);
  EXPECT_FALSE(os.read_file(client, buffer, 8, &done, &read_record));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
}

TEST_F(OverlappedPipe, CancelWithNothingUnderWaySucceedsAndSticksUntilClosed) {
  EXPECT_TRUE(os.cancel_io(client));
  std::uint32_t done = 99;
  EXPECT_FALSE(os.write_file(client, "0000", 4, &done, &write_record));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(os.read_file(client, buffer, 8, &done, &read_record));
  EXPECT_EQ(os.last_error(), kErrorOperationAborted);
  EXPECT_TRUE(os.cancel_io(client)) << "a second cancel is no failure";

  // Closed, the handle's value may come back for a new pipe handle: that
  // one is not cancelled.
  ASSERT_TRUE(os.close_handle(client));
  PipeServer next{unique_pipe_name("after-cancel")};
  client = os.create_file(next.name().c_str(), kReadWrite, 0, kOpenExisting, kFlagOverlapped);
  ASSERT_TRUE(is_valid(client)) << "error " << os.last_error();
  ASSERT_TRUE(next.accept());
  ASSERT_TRUE(os.write_file(client, "0000", 4, &done, &write_record))
      << "error " << os.last_error();
  char received[4];
  ASSERT_TRUE(next.read_exactly(received, 4));
  ASSERT_TRUE(os.close_handle(client));
  client = kInvalidHandle;

  EXPECT_FALSE(os.cancel_io(kNoHandle));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(FromEitherThread, CancelPendingRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "OtherThread" : "SameThread";
                         });

TEST_F(OverlappedPipe, ClosingWithReadPendingCompletesTheRead) {
  start_pending_read(8);
  ASSERT_TRUE(os.close_handle(client));
  const Handle closed = client;
  client = kInvalidHandle;
  ASSERT_EQ(os.wait_for_single_object(read_record.event, kGenerousWaitMs), kWaitObject0);
  EXPECT_NE(read_record.internal, kStatusPending);
  std::uint32_t done = 99;
  EXPECT_FALSE(os.get_overlapped_result(closed, &read_record, &done, false));
  // Windows reports the read as aborted, Wine as a broken pipe.
  const ErrorCode error = os.last_error();
  EXPECT_TRUE(error == kErrorBrokenPipe || error == kErrorOperationAborted) << "error " << error;
  EXPECT_TRUE(server.client_closed());
}

// A device that hangs up shows as "broken pipe" or, after the server's
// disconnect, "no process on the other end" (kErrorPipeNotConnected).

TEST_F(OverlappedPipe, DeviceHangingUpEndsPendingRead) {
  start_pending_read(8);
  server.close();
  ASSERT_EQ(os.wait_for_single_object(read_record.event, kGenerousWaitMs), kWaitObject0);
  std::uint32_t done = 99;
  EXPECT_FALSE(os.get_overlapped_result(client, &read_record, &done, false));
  const ErrorCode error = os.last_error();
  EXPECT_TRUE(error == kErrorBrokenPipe || error == kErrorPipeNotConnected) << "error " << error;
  // Further traffic fails at once instead of hanging.
  EXPECT_FALSE(os.write_file(client, "0000", 4, &done, &write_record));
  EXPECT_NE(os.last_error(), kErrorIoPending);
}

// A device pipe opened as the data sender opens it: blocking.
class BlockingPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.valid());
    client = os.create_file(server.name().c_str(), kReadWrite, 0, kOpenExisting, 0);
    ASSERT_TRUE(is_valid(client)) << "error " << os.last_error();
    ASSERT_TRUE(server.accept());
  }
  void TearDown() override {
    if (is_valid(client)) os.close_handle(client);
  }

  Backend& os = native_backend();
  // Small pipe buffers: a big write has to wait for the reader many times.
  PipeServer server{unique_pipe_name("blocking"), 4096};
  Handle client = kInvalidHandle;
};

std::vector<char> data_block() {
  std::vector<char> block(1048576);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
  return block;
}

TEST_F(BlockingPipe, OneMebibyteWriteArrivesWhole) {
  const std::vector<char> block = data_block();
  std::vector<char> received(block.size());
  std::atomic<bool> read_ok{false};
  std::thread device([&] {
    // Read in small pieces, as a slow device takes its data.
    std::size_t total = 0;
    DWORD got = 0;
    while (total < received.size() &&
           server.read_some(
               received.data() + total,
               static_cast<DWORD>(std::min<std::size_t>(3000, received.size() - total)), got)) {
      total += got;
    }
    read_ok = total == received.size();
  });
  std::uint32_t done = 0;
  const bool written =
      os.write_file(client, block.data(), static_cast<std::uint32_t>(block.size()), &done, nullptr);
  const ErrorCode error = os.last_error();
  device.join();
  ASSERT_TRUE(written) << "error " << error;
  EXPECT_EQ(done, block.size());
  ASSERT_TRUE(read_ok);
  EXPECT_TRUE(received == block);
}

TEST_F(BlockingPipe, WriteToDeviceThatVanishesMidwayFails) {
  const std::vector<char> block = data_block();
  std::thread device([&] {
    std::vector<char> sink(65536);
    server.read_exactly(sink.data(), static_cast<DWORD>(sink.size()));
    server.close();
  });
  std::uint32_t done = 0;
  const bool written =
      os.write_file(client, block.data(), static_cast<std::uint32_t>(block.size()), &done, nullptr);
  const ErrorCode error = os.last_error();
  device.join();
  EXPECT_FALSE(written);
  EXPECT_LT(done, block.size());
  EXPECT_TRUE(error == kErrorNoData || error == kErrorBrokenPipe || error == kErrorPipeNotConnected)
      << "error " << error;
}

TEST_F(BlockingPipe, ReadReturnsWhatOneDeviceTransferDelivered) {
  ASSERT_TRUE(server.write("0001a"));
  char buffer[8];
  std::uint32_t done = 0;
  ASSERT_TRUE(os.read_file(client, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0001a");
}

TEST_F(BlockingPipe, BlockedReadEndsWhenCancelledFromAnotherThread) {
  std::atomic<bool> finished{false};
  bool read_ok = true;
  ErrorCode error = 0;
  std::thread reader([&] {
    char buffer[8];
    std::uint32_t done = 0;
    read_ok = os.read_file(client, buffer, sizeof buffer, &done, nullptr);
    error = os.last_error();
    finished = true;
  });
  // Nothing tells when the reader is inside the call: cancel until it leaves.
  for (int i = 0; i < 200 && !finished; ++i) {
    os.cancel_io(client);
    os.sleep(50);
  }
  if (!finished) {
    // Free the reader before failing, or the test would hang on join.
    server.write("xxxxxxxx");
  }
  reader.join();
  EXPECT_FALSE(read_ok);
  EXPECT_EQ(error, kErrorOperationAborted);
}

// A device that does not read: a 1 MiB write can never finish.
std::vector<char> unread_block() { return std::vector<char>(1048576, 'x'); }

TEST_F(BlockingPipe, WriteAfterACancelFailsAtOnceInsteadOfWaitingForTheDevice) {
  ASSERT_TRUE(os.cancel_io(client));  // nothing under way yet
  const std::vector<char> block = unread_block();
  std::atomic<bool> finished{false};
  bool written = true;
  ErrorCode error = 0;
  std::uint32_t done = 99;
  std::thread writer([&] {
    written = os.write_file(client, block.data(), static_cast<std::uint32_t>(block.size()), &done,
                            nullptr);
    error = os.last_error();
    finished = true;
  });
  for (int i = 0; i < 200 && !finished; ++i) os.sleep(50);
  // Free a blocked writer before failing, or the test would hang on join.
  if (!finished) server.close();
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_EQ(error, kErrorOperationAborted);
  EXPECT_EQ(done, 0u);
}

// A cancel from another thread at any moment around the start of a blocking
// write: before its check, between its check and the system call, or inside
// the call. Whichever it is, the write ends aborted and never waits for the
// device. Both threads start together; the canceller spins a little longer
// each round, which moves its cancel across the write's start.
TEST(BlockingPipeCancel, ACancelAroundTheStartOfAWriteIsNeverLost) {
  Backend& os = native_backend();
  const std::vector<char> block = unread_block();
  int lost = 0;
  for (int round = 0; round < 400; ++round) {
    PipeServer server{unique_pipe_name("cancel-race"), 4096};
    ASSERT_TRUE(server.valid());
    const Handle client = os.create_file(server.name().c_str(), kReadWrite, 0, kOpenExisting, 0);
    ASSERT_TRUE(is_valid(client)) << "error " << os.last_error();
    ASSERT_TRUE(server.accept());

    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    std::atomic<bool> finished{false};
    bool written = true;
    ErrorCode error = 0;
    const int canceller_spin = round * 50;
    std::thread writer([&] {
      ready = true;
      while (!go) {
      }
      std::uint32_t done = 0;
      written = os.write_file(client, block.data(), static_cast<std::uint32_t>(block.size()), &done,
                              nullptr);
      error = os.last_error();
      finished = true;
    });
    while (!ready) {
    }
    go = true;
    for (volatile int i = 0; i < canceller_spin; i = i + 1) {
    }
    EXPECT_TRUE(os.cancel_io(client));
    for (int i = 0; i < 100 && !finished; ++i) os.sleep(20);
    if (!finished) {
      ++lost;
      server.close();  // frees the writer
    }
    writer.join();
    EXPECT_FALSE(written) << "round " << round;
    EXPECT_EQ(error, kErrorOperationAborted) << "round " << round;
    os.close_handle(client);
  }
  EXPECT_EQ(lost, 0) << "writes that went on waiting for the device after a cancel";
}

TEST(PipeOpen, MissingPipeFailsWithFileNotFound) {
  Backend& os = native_backend();
  const std::string name = unique_pipe_name("missing");
  os.set_last_error(0);
  EXPECT_EQ(os.create_file(name.c_str(), kReadWrite, 0, kOpenExisting, kFlagOverlapped),
            kInvalidHandle);
  EXPECT_EQ(os.last_error(), kErrorFileNotFound);
}

}  // namespace
}  // namespace qv::os
