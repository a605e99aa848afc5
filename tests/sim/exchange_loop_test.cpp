// The exchange loop against a scripted transport: the order in which it
// reads, pauses, replies, records and vanishes, seen step by step without
// any real link in between. The real links are in the transports' tests.
#include "sim/exchange_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/sim/sim_test_util.h"

namespace qv::sim {
namespace {

using namespace qv::sim::testing;

// A link whose host sends what the test scripts, and that writes down every
// call the loop makes of it. Waits are real, so a stop can land in one.
class ScriptedLink final : private Transport, public ExchangeLoop {
 public:
  using Read = Transport::Read;
  struct Host {
    Read read = Read::kBytes;
    std::string bytes;
  };

  ScriptedLink(const std::vector<std::string>& args, std::deque<Host> host,
               std::deque<std::string> left_in_link = {}, int unread_polls = 0)
      : ExchangeLoop(parsed(args), *this, 64),
        host_(std::move(host)),
        left_in_link_(std::move(left_in_link)),
        unread_polls_(unread_polls) {}
  ~ScriptedLink() override { stop(); }

  void start() {
    std::string error;
    ASSERT_EQ(open_record(&error), 0u) << error;
    ASSERT_TRUE(start_loop(&error)) << error;
  }
  void stop() {
    stop_loop();
    close_record();
  }

  std::vector<std::string> calls() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // True once the loop waits for bytes the script no longer has.
  bool idle() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
  }
  // True once it waits so with no reply due: it owes the host nothing.
  bool idle_owing_nothing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return idle_ && !owing_;
  }

 private:
  static Options parsed(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    EXPECT_TRUE(parse_options(args, &options, nullptr, &error, OptionSet::kSimProgram)) << error;
    return options;
  }

  void note(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  Link connect() override {
    note("connect");
    return Link::kUp;
  }

  Read read(std::uint8_t* data, std::size_t size, std::optional<Clock::time_point> until,
            std::size_t* got) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (host_.empty()) {
      idle_ = true;
      owing_ = until.has_value();
      const auto woken = [this] { return woken_; };
      if (until) {
        if (!wake_.wait_until(lock, *until, woken)) return Read::kNothing;
      } else {
        wake_.wait(lock, woken);
      }
      calls_.push_back("stopped");
      return Read::kStopped;
    }
    Host next = std::move(host_.front());
    host_.pop_front();
    idle_ = false;
    if (next.read != Read::kBytes) {
      calls_.push_back(next.read == Read::kLinkLost ? "lost" : "renewed");
      return next.read;
    }
    EXPECT_LE(next.bytes.size(), size);
    next.bytes.copy(reinterpret_cast<char*>(data), size);
    *got = std::min(next.bytes.size(), size);
    calls_.push_back("read " + next.bytes);
    return Read::kBytes;
  }

  std::size_t read_waiting(std::uint8_t* data, std::size_t size) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (left_in_link_.empty()) return 0;
    const std::string bytes = std::move(left_in_link_.front());
    left_in_link_.pop_front();
    calls_.push_back("left " + bytes);
    return bytes.copy(reinterpret_cast<char*>(data), size);
  }

  Write write(std::string_view data) override {
    note("write " + std::string(data));
    return Write::kDone;
  }

  // Noted to the nearest 5 ms, so that the time the loop takes between
  // asking and waiting does not show; waits already over are not noted.
  bool wait_until(Clock::time_point until) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
    if (left.count() >= 1000) {
      calls_.push_back("wait " + std::to_string((left.count() + 2500) / 5000 * 5));
    }
    return !wake_.wait_until(lock, until, [this] { return woken_; });
  }

  void hang_up() override { note("hang up"); }
  bool replies_may_be_unread() override {
    note("unread?");
    return unread_polls_-- > 0;
  }
  void withdraw() override { note(vanished() ? "withdraw (vanished)" : "withdraw"); }
  void unplug() override { note(vanished() ? "unplug (vanished)" : "unplug"); }
  void wake() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool owing_ = false;
  bool woken_ = false;
  bool idle_ = false;
  std::deque<Host> host_;
  std::deque<std::string> left_in_link_;
  int unread_polls_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

TEST(ExchangeLoop, ASlowDeviceWaitsAfterTheHostConnectsAndAfterEachTake) {
  ScriptedLink link(
      {"--read-pause", "100", "--interval", "0:0:9"},
      {{ScriptedLink::Read::kBytes, kReadRequest}, {ScriptedLink::Read::kBytes, "ab"}});
  ASSERT_NO_FATAL_FAILURE(link.start());
  ASSERT_TRUE(eventually([&] { return link.idle(); }));
  link.stop();
  // Replies to a take go out before the pause: the device is slow to read,
  // not to answer.
  EXPECT_EQ(link.calls(), (Calls{"connect", "wait 100", "read " + kReadRequest, "write 00000009",
                                 "wait 100", "read ab", "wait 100", "stopped"}));
}

TEST(ExchangeLoop, VanishingTakesUpToTheLimitWaitsForRepliesThenWithdrawsBeforeUnplugging) {
  TempDir dir;
  const std::string record = dir.path() + "/record.bin";
  ScriptedLink link({"--vanish-after", "6", "--record", record, "--chunks", "3"},
                    {{ScriptedLink::Read::kBytes, kReadRequest + kReadRequest}}, {}, 2);
  ASSERT_NO_FATAL_FAILURE(link.start());
  ASSERT_TRUE(eventually([&] { return link.vanished(); }));
  link.stop();
  // The reply in its pieces, the host given time to take it, then the
  // device's description goes before the flag and the link after it; the
  // loop ends there, waiting for no other host.
  EXPECT_EQ(link.calls(), (Calls{"connect", "read " + kReadRequest + kReadRequest, "write 000",
                                 "wait 20", "write 00000", "unread?", "wait 5", "unread?", "wait 5",
                                 "unread?", "withdraw", "unplug (vanished)"}));
  EXPECT_EQ(read_file(record), kReadRequest + kReadRequest.substr(0, 2));
  EXPECT_EQ(link.bytes_received(), 6u);
  EXPECT_EQ(link.read_requests(), 1u);
}

TEST(ExchangeLoop, ALostLinkDropsTheRepliesOwedToItAndTheNextHostIsServed) {
  ScriptedLink link({"--reply-delay", "200"}, {{ScriptedLink::Read::kBytes, kReadRequest},
                                               {ScriptedLink::Read::kLinkLost, ""},
                                               {ScriptedLink::Read::kBytes, kReadRequest}});
  ASSERT_NO_FATAL_FAILURE(link.start());
  const Calls served = {"connect", "read " + kReadRequest, "lost",          "hang up",
                        "connect", "read " + kReadRequest, "write 00000000"};
  // Served, and no reply owed any more: one kept for the first host would
  // have been due, and written, by then.
  ASSERT_TRUE(eventually(
      [&] { return link.calls().size() >= served.size() && link.idle_owing_nothing(); }));
  link.stop();
  Calls calls = link.calls();
  ASSERT_EQ(calls.back(), "stopped");
  calls.pop_back();
  EXPECT_EQ(calls, served);
}

TEST(ExchangeLoop, ARenewedLinkIsEmptiedIntoTheDeviceBeforeItStartsOver) {
  const std::string frame = write_request("00010203");
  ScriptedLink link({}, {{ScriptedLink::Read::kRenewed, ""}},
                    {frame.substr(0, 5), frame.substr(5)});
  ASSERT_NO_FATAL_FAILURE(link.start());
  ASSERT_TRUE(eventually([&] { return link.idle(); }));
  link.stop();
  EXPECT_EQ(link.calls(), (Calls{"connect", "renewed", "left " + frame.substr(0, 5),
                                 "left " + frame.substr(5), "hang up", "connect", "stopped"}));
  EXPECT_EQ(link.interval(), (Interval{1, 2, 3}));
}

TEST(ExchangeLoop, AStopDuringARateWaitKeepsTheHeldBytesAndWhatWasLeftInTheLink) {
  // Ten bytes a second: the first byte is held for a tenth of a second, and
  // the stop comes during that wait. The host counted all its bytes as sent.
  TempDir dir;
  const std::string record = dir.path() + "/record.bin";
  ScriptedLink link({"--rate", "10", "--record", record}, {{ScriptedLink::Read::kBytes, "a"}},
                    {"bc", "d"});
  ASSERT_NO_FATAL_FAILURE(link.start());
  ASSERT_TRUE(eventually([&] {
    const Calls calls = link.calls();
    return !calls.empty() && calls.back().rfind("wait ", 0) == 0;
  }));
  link.stop();
  EXPECT_EQ(read_file(record), "abcd");
  EXPECT_EQ(link.bytes_received(), 4u);
}

}  // namespace
}  // namespace qv::sim
