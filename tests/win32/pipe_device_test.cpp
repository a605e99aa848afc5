// The simulated device's named-pipe transport, against real pipes: reached
// both by a bare pipe client (to see bytes and timing as they travel) and by
// the system's own discovery and pipe channel through a backend made for its
// root.
#include "sim/win32/pipe_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"
#include "sim/win32/interface_list.h"
#include "sim/win32/pipe_device_set.h"
#include "tests/win32/pipe_server.h"
#include "usb/device_contract.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace qv::sim {
namespace {

using test::kGenerousWaitMs;

// The escape byte stands in a literal of its own because a hex escape takes every hex digit that
// follows it, and the D of DPR is one. The request is four bytes long, the count the channel tests
// pass to write_usb().
const std::string kReadRequest =
    "\x1b"
    "DPR";
// The eight hex digits are 00 and then two for each field of the interval: {1, 30, 0} becomes 00
// 01 1E 00, as 30 is 1E. Replies to a read request have the same eight-digit form.
const std::string kWrite1h30m =
    "\x1b"
    "DPW00011E00";
constexpr const char* kClassText = usb::kPrinterInterfaceClassText;

// Waits (generously) for a condition another thread brings about.
template <typename Condition>
bool eventually(Condition condition) {
  // The condition runs on the calling thread while other threads change what it reads, so it may
  // look only at state that can be shared, such as an atomic.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
  while (!condition()) {
    // Tested after the condition, so a condition that holds from the start succeeds without a
    // sleep.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Tells a variable that is unset (nullopt) from one that is set but empty, which the system call
// reports with the same zero length.
std::optional<std::string> environment(const char* name) {
  char value[512];
  // Cleared first because a successful call need not reset the last error; a stale "not found"
  // would make an empty variable look unset.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // For a value too long for the buffer the call returns the size it needs, 512 or more. That is
  // no count of copied characters, so the result is then an empty string.
  return std::string(value, length < sizeof value ? length : 0);
}

// The client end of the device pipe, every step bounded so a fault fails the
// test instead of hanging it.
class Client {
 public:
  // Retries only while the pipe is busy, at most 100 times with waits of up to 100 ms. The loop is
  // needed because another client can take the pipe between the wait and the next open. Pass 0 as
  // `flags` only to open and close: step() relies on overlapped I/O.
  explicit Client(const std::string& pipe, DWORD flags = FILE_FLAG_OVERLAPPED) {
    for (int attempt = 0; attempt < 100 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      handle_ = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            flags, nullptr);
      if (handle_ == INVALID_HANDLE_VALUE) {
        error_ = GetLastError();
        // Any other error is final and is kept for open_error(). After a busy try that later
        // succeeded the old code stays in `error_`, so it means something only while valid() is
        // false.
        if (error_ != ERROR_PIPE_BUSY) break;
        WaitNamedPipeA(pipe.c_str(), 100);
      }
    }
    // One manual-reset event serves all reads and writes of this client, so only one of them may
    // be under way at a time.
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Client() {
    close();
    CloseHandle(event_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD open_error() const { return error_; }
  // May be called repeatedly: a test hangs up early and the destructor calls it again.
  void close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  // The cast is needed because step() takes one pointer type for both directions; a write only
  // reads through it. A short write counts as a failure.
  bool write(const std::string& bytes) {
    DWORD done = 0;
    return step(false, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), done,
                kGenerousWaitMs) &&
           done == bytes.size();
  }
  // What one read delivers within `timeout_ms`; nullopt when nothing came
  // (the read is then cancelled) or the read failed.
  std::optional<std::string> read_some(DWORD timeout_ms = kGenerousWaitMs) {
    // One read takes at most 256 bytes, so a longer reply needs several.
    std::string bytes(256, '\0');
    DWORD done = 0;
    if (!step(true, &bytes[0], static_cast<DWORD>(bytes.size()), done, timeout_ms)) {
      return std::nullopt;
    }
    bytes.resize(done);
    return bytes;
  }
  std::optional<std::string> read_exactly(std::size_t count) {
    std::string bytes;
    // The time limit holds for each piece, not for the whole. The last piece may bring more than
    // was asked for and is not cut, so comparing the result also catches surplus bytes that came
    // with it. A count of 0 returns an empty string without reading.
    while (bytes.size() < count) {
      auto piece = read_some();
      // An empty piece would add nothing and could keep the loop going for ever.
      if (!piece || piece->empty()) return std::nullopt;
      bytes += *piece;
    }
    return bytes;
  }
  DWORD last_error() const { return error_; }

 private:
  // The common path of reads and writes: issue, wait on the event, collect the byte count. An
  // operation that completes at once also sets the event, so it takes the same way as a pending
  // one.
  bool step(bool read, char* data, DWORD count, DWORD& done, DWORD timeout_ms) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    const BOOL issued = read ? ReadFile(handle_, data, count, &done, &overlapped)
                             : WriteFile(handle_, data, count, &done, &overlapped);
    if (!issued && GetLastError() != ERROR_IO_PENDING) {
      error_ = GetLastError();
      return false;
    }
    if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
      CancelIoEx(handle_, &overlapped);
      // Waits for the cancelled operation to end, because until then the system may still write to
      // `overlapped` and the caller's buffer, which are gone or reused after the return. Bytes
      // that slip in at this moment are dropped.
      GetOverlappedResult(handle_, &overlapped, &done, TRUE);
      error_ = WAIT_TIMEOUT;
      return false;
    }
    if (!GetOverlappedResult(handle_, &overlapped, &done, FALSE)) {
      error_ = GetLastError();
      return false;
    }
    return true;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  DWORD error_ = 0;
};

// The backend the programs make for a device's root, in force while it lives.
class BackendFor {
 public:
  // Member order matters: `made_` is built before `in_force_` refers to it, and destroyed after
  // it, so the backend in force is taken back before it is deleted.
  explicit BackendFor(const std::string& root)
      : made_(make_device_backend(root)), in_force_(*made_) {}

 private:
  std::unique_ptr<os::Backend> made_;
  os::ScopedBackend in_force_;
};

class PipeDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Null in tests that never call start(), such as those that expect a refusal or run a
    // PipeDeviceSet.
    if (device) device->stop();
  }

  // Starts a device with `options` and points discovery at it.
  void start(const Options& options) {
    device = std::make_unique<PipeDevice>(options);
    std::string error;
    ASSERT_TRUE(device->start(root, &error)) << error;
    discovery = std::make_unique<BackendFor>(root);
  }

  // Made anew for each test, as the framework builds a fixture object per test, so a device left
  // over from one cannot answer another.
  std::string root = test::unique_pipe_name("device");
  std::unique_ptr<BackendFor> discovery;
  std::unique_ptr<PipeDevice> device;
};

TEST_F(PipeDeviceTest, AnswersAReadRequestWithTheStoredInterval) {
  Options options;
  // The three fields differ, so a mix-up of their order would show: 1, 30, 7 is sent as 00 01 1E
  // 07.
  options.interval = {1, 30, 7};
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  EXPECT_EQ(client.read_exactly(8), "00011E07");
}

TEST_F(PipeDeviceTest, KeepsAWrittenIntervalForLaterClients) {
  start(Options{});
  {
    Client writer(device->pipe_name());
    ASSERT_TRUE(writer.valid()) << writer.open_error();
    ASSERT_TRUE(writer.write(kWrite1h30m));
    // A finished write says that the bytes are in the pipe, not that the device has acted on them.
    // Without this wait the reader could ask before the interval is stored.
    ASSERT_TRUE(eventually([&] { return device->write_requests() == 1; }));
  }
  // The pipe listens again after a hang-up, and the next client sees the change.
  Client reader(device->pipe_name());
  ASSERT_TRUE(reader.valid()) << reader.open_error();
  ASSERT_TRUE(reader.write(kReadRequest));
  EXPECT_EQ(reader.read_exactly(8), "00011E00");
  EXPECT_EQ(device->interval(), (Interval{1, 30, 0}));
}

TEST_F(PipeDeviceTest, SystemChannelFindsAndTalksToTheDeviceThroughDiscovery) {
  Options options;
  // Puts three foreign interfaces before the device, so that discovery has to pick it out rather
  // than take the first.
  options.others = 3;
  options.interval = {2, 5, 9};
  start(options);
  char name[usb::kPathBufferSize] = {};
  ASSERT_TRUE(usb::GetUsbDeviceFileName(name));
  EXPECT_EQ(std::string(name), device->interface_path());

  // Two whole requests, each with its presence test and its own pipe open.
  for (int request = 0; request < 2; ++request) {
    usb::CUSB channel;
    ASSERT_TRUE(channel.open_usb()) << "error " << os::backend().last_error();
    EXPECT_TRUE(channel.write_usb(kReadRequest.data(), 4));
    std::uint8_t reply[8] = {};
    EXPECT_TRUE(channel.read_usb(reply));
    channel.close_usb();
    // The interval {2, 5, 9} as 00 02 05 09.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8),
              "0002050"
              "9");
  }
  // 1 + 2 * 2 = 5. The bound is a minimum, so further opens do not fail the test.
  EXPECT_GE(device->connections(), 5u);  // the first lookup, then two of each request
}

TEST_F(PipeDeviceTest, ServesOneClientAtATimeAndTakesTheNextAfterAHangUp) {
  start(Options{});
  Client first(device->pipe_name());
  ASSERT_TRUE(first.valid()) << first.open_error();
  // A bare open, since Client would retry on a busy pipe and hide the very error this test looks
  // for.
  HANDLE second = CreateFileA(device->pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // Saved at once, before CloseHandle or an assertion can change the last error.
  const DWORD refused = GetLastError();
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(refused, static_cast<DWORD>(ERROR_PIPE_BUSY));

  first.close();
  Client next(device->pipe_name());  // waits for the pipe to listen again
  ASSERT_TRUE(next.valid()) << next.open_error();
  ASSERT_TRUE(next.write(kReadRequest));
  EXPECT_EQ(next.read_exactly(8), "00000000");
}

TEST_F(PipeDeviceTest, QuickPresenceTestsLeaveThePipeUsable) {
  start(Options{});
  for (int i = 0; i < 20; ++i) {
    // Opened without the overlapped flag and closed at the end of each round with nothing sent.
    // The next open may meet a pipe that is not listening again yet, which the retries in Client
    // absorb.
    Client presence(device->pipe_name(), 0);
    ASSERT_TRUE(presence.valid()) << "open " << i << ": " << presence.open_error();
  }
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  EXPECT_EQ(client.read_exactly(8), "00000000");
}

// `expected` is what two requests together bring, hence the reply twice over; `name` becomes the
// last part of the test's name.
struct ReplyCase {
  const char* name;
  std::optional<std::string> reply;
  std::string expected;
};

class FixedReply : public PipeDeviceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FixedReply, IsSentByteForByte) {
  Options options;
  options.reply = GetParam().reply;
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  // Both requests travel in one write, so the device has to find where the first ends and the
  // second begins.
  ASSERT_TRUE(client.write(kReadRequest + kReadRequest));
  // For the empty reply this asks for 0 bytes and passes without reading; the request count and
  // the silence checked below then carry the test.
  EXPECT_EQ(client.read_exactly(GetParam().expected.size()), GetParam().expected);
  ASSERT_TRUE(eventually([&] { return device->read_requests() == 2; }));
  // Nothing beyond it.
  EXPECT_EQ(client.read_some(300), std::nullopt);
}

// Explicit lengths are needed for the replies with a zero byte, as a string built from the bare
// literal would end there. Their literals are split because "\01" would be read as one octal
// escape instead of a zero byte and the digit 1. The long case brings 2 * 5000 bytes, at least 40
// reads of 256.
INSTANTIATE_TEST_SUITE_P(
    Replies, FixedReply,
    ::testing::Values(ReplyCase{"Short", std::string("12345"), "1234512345"},
                      ReplyCase{"Empty", std::string(), ""},
                      ReplyCase{"WithZeroBytes",
                                std::string("0\0"
                                            "1",
                                            3),
                                std::string("0\0"
                                            "10\0"
                                            "1",
                                            6)},
                      ReplyCase{"Long", std::string(5000, 'x'), std::string(10000, 'x')}),
    [](const ::testing::TestParamInfo<ReplyCase>& each) { return each.param.name; });

TEST_F(PipeDeviceTest, SilentDeviceTakesRequestsAndNeverAnswers) {
  Options options;
  options.silent = true;
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  // Shows that the request did arrive, so the silence that follows is the device's choice and not
  // a lost request.
  ASSERT_TRUE(eventually([&] { return device->read_requests() == 1; }));
  EXPECT_EQ(client.read_some(300), std::nullopt);
}

TEST_F(PipeDeviceTest, ChunkedReplyArrivesInPiecesAndWhole) {
  Options options;
  options.interval = {0x12, 0x34, 0x56};
  options.chunks = {3};
  // Long enough that even a slow client reads the first piece alone.
  options.chunk_pause_ms = 1000;
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  // A single read, which returns what has arrived so far: "001" of "00123456". The remaining five
  // characters are then gathered without regard to how they are split.
  const auto first = client.read_some();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "001");
  EXPECT_EQ(client.read_exactly(5), "23456");
}

TEST_F(PipeDeviceTest, RecordsEveryReceivedByteAcrossClients) {
  char directory[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof directory, directory), 0u);
  // The process id keeps test programs that run at the same time from sharing a record file.
  const std::string record =
      std::string(directory) + "quorvel-record-" + std::to_string(GetCurrentProcessId()) + ".bin";
  DeleteFileA(record.c_str());
  Options options;
  options.record = record;
  start(options);
  const std::string data(300000, 'd');
  {
    Client first(device->pipe_name());
    ASSERT_TRUE(first.valid()) << first.open_error();
    ASSERT_TRUE(first.write(kWrite1h30m));
    ASSERT_TRUE(first.write(data));
  }
  {
    Client second(device->pipe_name());
    ASSERT_TRUE(second.valid()) << second.open_error();
    ASSERT_TRUE(second.write(kReadRequest));
    // The reply proves that the device has taken the last request before it is stopped.
    ASSERT_TRUE(second.read_exactly(8));
  }
  // Stopped before the file is read, so that the device is done with it.
  device->stop();
  std::ifstream in(record, std::ios::binary);
  const std::string recorded((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  in.close();
  DeleteFileA(record.c_str());
  EXPECT_EQ(recorded.size(), kWrite1h30m.size() + data.size() + kReadRequest.size());
  // Compared as a plain truth value, because an equality assertion would print both strings of
  // 300016 bytes (12 + 300000 + 4) on failure.
  EXPECT_TRUE(recorded == kWrite1h30m + data + kReadRequest) << "recorded bytes differ";
}

TEST_F(PipeDeviceTest, VanishesAfterItsByteCountWithRepliesDueStillSent) {
  Options options;
  // Exactly the length of the one request, so the limit is reached by the same byte that makes a
  // reply due.
  options.vanish_after = 4;
  options.interval = {3, 2, 1};
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  EXPECT_EQ(client.read_exactly(8), "00030201");
  client.close();
  ASSERT_TRUE(eventually([&] { return device->vanished(); }));
  char name[usb::kPathBufferSize] = {};
  // Gone for discovery as well as for a direct open: neither the interface list nor the pipe
  // outlives the device.
  EXPECT_FALSE(usb::GetUsbDeviceFileName(name));
  Client late(device->pipe_name());
  EXPECT_FALSE(late.valid());
}

TEST_F(PipeDeviceTest, VanishingFailsABlockingSendAndTakesNoMoreBytes) {
  Options options;
  options.vanish_after = 1000;
  start(options);
  HANDLE pipe = CreateFileA(device->pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  // Blocking megabyte writes, as the data sender makes them, on a thread of
  // their own so that a hang shows as a failure rather than a stuck test.
  const std::string block(1 << 20, 'b');
  // -1 while the sender runs, 0 once a write failed, 1 if all four megabytes went through.
  std::atomic<int> outcome{-1};
  std::thread sender([&] {
    BOOL ok = TRUE;
    for (int i = 0; i < 4 && ok; ++i) {
      DWORD written = 0;
      ok = WriteFile(pipe, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
    }
    outcome = ok ? 1 : 0;
  });
  const bool ended = eventually([&] { return outcome != -1; });
  if (!ended) CloseHandle(pipe);  // frees the sender
  // Joined before the first assertion that can leave the test: the thread uses locals by
  // reference, and destroying a thread that is still joinable ends the program.
  sender.join();
  if (ended) CloseHandle(pipe);
  ASSERT_TRUE(ended) << "the send hung after the device vanished";
  EXPECT_EQ(outcome, 0);
  EXPECT_TRUE(device->vanished());
  // Exactly the limit, although the first write alone offered 1048576 bytes.
  EXPECT_EQ(device->bytes_received(), 1000u);
}

TEST_F(PipeDeviceTest, AnotherVendorsInterfacesComeFirstAndHaveNoPipe) {
  Options options;
  // Nine others take positions 0 to 8, so the device is the tenth entry, at position 9, and its
  // pipe name ends in -lp9.
  options.others = 9;
  start(options);
  std::vector<std::string> paths;
  ASSERT_TRUE(read_interface_list(root, kGenerousWaitMs, paths));
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths[0].rfind("\\\\?\\usb#vid_1234&pid_5678#", 0), 0u) << paths[0];
  EXPECT_EQ(paths[9], std::string("\\\\?\\usb#vid_0525&pid_a701#QV0001#") + kClassText);
  EXPECT_EQ(device->pipe_name(), root + "-lp9");
  // Position 0 is listed but not served, so opening its pipe has to fail.
  HANDLE other = CreateFileA(simulated_pipe_name(root, 0).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  char name[usb::kPathBufferSize] = {};
  ASSERT_TRUE(usb::GetUsbDeviceFileName(name));
  EXPECT_EQ(std::string(name), paths[9]);
}

TEST_F(PipeDeviceTest, SerialNumberOrItsAbsenceShowsInTheInterfacePath) {
  Options options;
  options.serial = "SN 42-x";
  EXPECT_EQ(pipe_device_interface_paths(options).back(),
            std::string("\\\\?\\usb#vid_0525&pid_a701#SN 42-x#") + kClassText);
  // `serial` is still set here, which shows that `no_serial` wins over it.
  options.no_serial = true;
  EXPECT_EQ(pipe_device_interface_paths(options).back(),
            std::string("\\\\?\\usb#vid_0525&pid_a701#5&22954613&0&1#") + kClassText);
}

TEST_F(PipeDeviceTest, StopsWhileAClientLeavesALongReplyUnread) {
  Options options;
  options.reply = std::string(200000, 'r');  // far more than the pipe buffers
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  // From here on the device has a reply to send that nobody reads, the state in which stop() is
  // tried.
  ASSERT_TRUE(eventually([&] { return device->read_requests() == 1; }));
  device->stop();  // must not wait for the client
  EXPECT_FALSE(device->running());
  std::vector<std::string> paths;
  EXPECT_FALSE(read_interface_list(root, 500, paths));
}

// `says` is a piece of text the error must contain, the option as the user would type it.
struct RefusedCase {
  const char* name;
  Options options;
  const char* says;
};

Options with_mode() {
  Options o;
  o.mode = 0600;
  return o;
}
Options with_zero_length() {
  Options o;
  o.zero_length = true;
  return o;
}
// Both values matter: another test accepts `vanish_after` 4 for a single device, and here it is
// refused together with two.
Options with_several_vanishing() {
  Options o;
  o.devices = 2;
  o.vanish_after = 4;
  return o;
}
Options with_many_others() {
  Options o;
  o.others = 4096;
  return o;
}

class RefusedOptions : public PipeDeviceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptions, AreNamedAndLeaveNothingBehind) {
  // Made directly rather than through the fixture's start(), which asserts success and would also
  // point discovery at the root.
  PipeDevice refused(GetParam().options);
  std::string error;
  EXPECT_FALSE(refused.start(root, &error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_FALSE(refused.running());
  std::vector<std::string> paths;
  // No interface list can be read under the root, so the refusal published nothing.
  EXPECT_FALSE(read_interface_list(root, 200, paths));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    ::testing::Values(RefusedCase{"Mode", with_mode(), "--mode"},
                      RefusedCase{"ZeroLength", with_zero_length(), "--zero-length"},
                      RefusedCase{"TooManyOthers", with_many_others(), "--others 4096"},
                      RefusedCase{"OneOfSeveralVanishing", with_several_vanishing(),
                                  "--vanish-after"}),
    [](const ::testing::TestParamInfo<RefusedCase>& each) { return each.param.name; });

TEST_F(PipeDeviceTest, ARootInUseIsRefusedWithTheSystemsReason) {
  start(Options{});
  PipeDevice second{Options{}};
  std::string error;
  EXPECT_FALSE(second.start(root, &error));
  EXPECT_FALSE(error.empty());
  // The system's error code is kept apart from the text, and must not be zero when the system
  // caused the refusal.
  EXPECT_NE(second.start_error(), 0u) << error;
  // The first one is untouched.
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  ASSERT_TRUE(client.write(kReadRequest));
  EXPECT_EQ(client.read_exactly(8), "00000000");
}

// --devices 3: one interface list for all, other vendors first, and a pipe
// of its own for each device, reaching that device alone.
TEST_F(PipeDeviceTest, SeveralDevicesShareOneListEachWithItsOwnPipe) {
  Options options;
  options.devices = 3;
  // The one foreign interface shifts the numbering: device 0 of the set is entry 1 of the list and
  // has the pipe of position 1, device 2 is entry 3.
  options.others = 1;
  PipeDeviceSet set(options);
  std::string error;
  ASSERT_TRUE(set.start(root, &error)) << error;
  std::vector<std::string> paths;
  ASSERT_TRUE(read_interface_list(root, kGenerousWaitMs, paths));
  const std::string suffix = std::string("#") + kClassText;
  EXPECT_EQ(paths, (std::vector<std::string>{"\\\\?\\usb#vid_1234&pid_5678#OTHER0" + suffix,
                                             "\\\\?\\usb#vid_0525&pid_a701#QV0001" + suffix,
                                             "\\\\?\\usb#vid_0525&pid_a701#QV0002" + suffix,
                                             "\\\\?\\usb#vid_0525&pid_a701#QV0003" + suffix}));
  for (std::size_t position = 0; position < 3; ++position) {
    EXPECT_EQ(set.device(position).pipe_name(), simulated_pipe_name(root, 1 + position));
    EXPECT_EQ(set.device(position).interface_path(), paths[1 + position]);
  }
  {
    Client writer(set.device(1).pipe_name());
    ASSERT_TRUE(writer.valid()) << writer.open_error();
    // Written and read back in one send. The requests are handled in order, so the reply already
    // holds the new interval and no wait is needed in between.
    ASSERT_TRUE(writer.write(kWrite1h30m + kReadRequest));
    EXPECT_EQ(writer.read_exactly(8), "00011E00");
  }
  // The neighbours on both sides still hold the zero interval, so the write reached the middle
  // device alone.
  for (std::size_t position : {0u, 2u}) {
    Client reader(set.device(position).pipe_name());
    ASSERT_TRUE(reader.valid()) << reader.open_error();
    ASSERT_TRUE(reader.write(kReadRequest));
    EXPECT_EQ(reader.read_exactly(8), "00000000") << position;
  }
  EXPECT_EQ(set.device(1).interval(), (Interval{1, 30, 0}));
  set.stop();
  EXPECT_FALSE(read_interface_list(root, 500, paths));
}

// --rate: the device has taken no byte sooner than the rate allows from the
// first on (only this lower bound is the behaviour; the rest is measured).
TEST_F(PipeDeviceTest, RateHoldsTheDeviceToItsPace) {
  Options options;
  options.rate = 100000;
  start(options);
  Client client(device->pipe_name());
  ASSERT_TRUE(client.valid()) << client.open_error();
  const std::string data(150000, 'd');
  // Taken before the write, and the end is taken after a poll that can only notice late, so
  // measuring can lengthen the time but not shorten it.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.write(data + kReadRequest));
  ASSERT_TRUE(eventually([&] { return device->bytes_received() == data.size() + 4; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // 150000 / 100000 = 1.5 seconds; the request's four bytes would add only 0.00004.
  EXPECT_GE(seconds, 1.5) << "150000 bytes at 100000 a second";
  EXPECT_EQ(client.read_exactly(8), "00000000");
}

TEST(BuiltinDevice, PublishesUnderARootOfItsOwnAndLeavesTheEnvironmentAlone) {
  // A known value set beforehand, so that a change or removal of the variable by the built-in
  // device would show.
  ASSERT_TRUE(SetEnvironmentVariableA(kDeviceRootVariable, "\\\\.\\pipe\\before"));
  {
    Options options;
    options.interval = {4, 5, 6};
    std::string error;
    auto first = start_builtin_device(options, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->root().rfind("\\\\.\\pipe\\quorvel-sim-", 0), 0u) << first->root();
    EXPECT_EQ(environment(kDeviceRootVariable), std::string("\\\\.\\pipe\\before"));

    // The system's own discovery does not see it: only a backend made for
    // its root does.
    char name[usb::kPathBufferSize] = {};
    EXPECT_FALSE(usb::GetUsbDeviceFileName(name));
    // In force until the end of the block, so the channel below reaches the built-in device
    // through it.
    const BackendFor discovery(first->root());
    EXPECT_TRUE(usb::GetUsbDeviceFileName(name));
    usb::CUSB channel;
    ASSERT_TRUE(channel.open_usb());
    EXPECT_TRUE(channel.write_usb(kReadRequest.data(), 4));
    std::uint8_t reply[8] = {};
    EXPECT_TRUE(channel.read_usb(reply));
    channel.close_usb();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "00040506");

    // A second one in the same process gets a root of its own.
    auto second = start_builtin_device(Options{}, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(second->root(), first->root());
  }
  // Checked again after both devices are gone, since their clean-up must not touch the variable
  // either.
  EXPECT_EQ(environment(kDeviceRootVariable), std::string("\\\\.\\pipe\\before"));
  // A null value deletes the variable, which prepares the second half: unset before, and still
  // unset rather than empty afterwards.
  SetEnvironmentVariableA(kDeviceRootVariable, nullptr);
  {
    std::string error;
    auto device = start_builtin_device(Options{}, &error);
    ASSERT_TRUE(device) << error;
  }
  EXPECT_EQ(environment(kDeviceRootVariable), std::nullopt);
}

TEST(BuiltinDevice, RefusesOptionsAPipeCannotHonour) {
  Options options;
  options.zero_length = true;
  std::string error;
  // A refusal gives a null pointer and a reason in `error`, with no half-started device to clean
  // up.
  EXPECT_EQ(start_builtin_device(options, &error), nullptr);
  EXPECT_NE(error.find("not available on Windows"), std::string::npos) << error;
}

}  // namespace
}  // namespace qv::sim
