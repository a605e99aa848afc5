// Group commit against a file of its own that counts its writes and its
// flushes and can be made to fail: records that come together go out in one
// write and one flush, in the order they came, each chained to the one
// before it; and no waiter is told its record is kept unless the flush that
// carries it succeeded.
#include "platform/append_group.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::os {
namespace {

std::string digest_of(const std::string& text) {
  Sha256Digest d{};
  sha256(text.data(), text.size(), &d);
  return to_hex(d);
}

// A line that names what came before it, as the ledger's records do.
std::string chained(const FileTail& tail, const std::string& body) {
  return (tail.empty ? std::string(64, '0') : to_hex(tail.last_line)) + " " + body;
}

class CountingFile final : public AppendTarget {
 public:
  bool write_locked(const std::function<std::string(const FileTail&, FileTail*)>& text_for,
                    std::string* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    FileTail after;
    const std::string text = text_for(tail_, &after);
    writes_.push_back(text);
    tail_ = after;
    (void)error;
    return true;
  }
  bool flush(std::string* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++flushes_;
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    flushing_ = false;
    if (fail_) {
      *error = "Input/output error";
      return false;
    }
    durable_ = written();
    return true;
  }

  // The next flush waits until let_go(); wait_for_flush() returns once it
  // has begun.
  void hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void wait_for_flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return flushing_; });
  }
  void let_go() {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  void fail_flushes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    fail_ = true;
  }

  std::vector<std::string> writes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  int flushes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
  }
  // What a flush has carried to the "disk" so far.
  std::string durable() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return durable_;
  }

 private:
  std::string written() const {
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FileTail tail_;
  std::vector<std::string> writes_;
  std::string durable_;
  int flushes_ = 0;
  bool held_ = false;
  bool flushing_ = false;
  bool fail_ = false;
};

// Each line's first field is the hash of the line before it.
void expect_chained(const std::string& text, std::size_t lines) {
  std::istringstream in(text);
  std::string line;
  std::string prev(64, '0');
  std::size_t count = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.substr(0, 64), prev) << "line " << count + 1;
    prev = digest_of(line);
    ++count;
  }
  EXPECT_EQ(count, lines);
}

// Appends `body` and, once told it is kept, checks a flush carried it.
struct Appender {
  Appender(AppendGroup& g, CountingFile& f) : group(g), file(f) {}
  AppendGroup& group;
  CountingFile& file;
  bool ok = false;
  bool durable_when_told = false;
  std::string error;
  std::string digest;
  void operator()(const std::string& body) {
    std::string line;
    Sha256Digest d{};
    ok = group.append(
        [&](const FileTail& tail) {
          line = chained(tail, body);
          return line;
        },
        &error, &d);
    durable_when_told = ok && file.durable().find(line + "\n") != std::string::npos;
    digest = to_hex(d);
    if (ok) {
      EXPECT_EQ(digest, digest_of(line)) << body;
    }
  }
};

// Each of `appenders` was told its record is kept, and it was on the disk
// by then.
void expect_kept(const std::vector<Appender>& appenders) {
  for (const Appender& a : appenders) {
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.durable_when_told);
  }
}

// `count` threads at once, each appending "device N"; returns once all are
// back.
std::vector<Appender> append_from_threads(AppendGroup& group, CountingFile& file, int count) {
  std::vector<Appender> appenders(static_cast<std::size_t>(count), Appender(group, file));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&appenders, i] { appenders[i]("device " + std::to_string(i)); });
  }
  for (std::thread& t : threads) t.join();
  return appenders;
}

TEST(AppendGroup, RecordsToldOfComeTogetherInOneWriteAndOneFlush) {
  CountingFile file;
  AppendGroup group(file);
  constexpr int kThreads = 8;
  group.gather(kThreads, 0);
  const std::vector<Appender> appenders = append_from_threads(group, file, kThreads);

  ASSERT_EQ(file.writes().size(), 1u);
  EXPECT_EQ(file.flushes(), 1);
  expect_chained(file.writes()[0], kThreads);
  expect_kept(appenders);
}

TEST(AppendGroup, RecordsThatComeDuringAFlushGoInTheNextOneInTheOrderTheyCame) {
  CountingFile file;
  AppendGroup group(file);
  Appender first(group, file);
  file.hold();
  std::thread a([&first] { first("first"); });
  file.wait_for_flush();
  // While the first record's flush is held, three more come, one by one.
  std::vector<Appender> later(3, Appender(group, file));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < later.size(); ++i) {
    threads.emplace_back([&later, i] { later[i]("later " + std::to_string(i)); });
    while (group.queued() < i + 1) std::this_thread::yield();
  }
  file.let_go();
  a.join();
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> writes = file.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(file.flushes(), 2);
  const std::string& second = writes[1];
  EXPECT_LT(second.find("later 0"), second.find("later 1"));
  EXPECT_LT(second.find("later 1"), second.find("later 2"));
  expect_chained(writes[0] + writes[1], 4);
  EXPECT_TRUE(first.ok && first.durable_when_told) << first.error;
  expect_kept(later);
}

// A run whose results are shown once all its devices are done: its starts
// in one flush, then its ends in one more, each end after its own start.
TEST(AppendGroup, EndsToldOfComeTogetherOnceTheirStartsAreOnTheDisk) {
  CountingFile file;
  AppendGroup group(file);
  constexpr int kThreads = 4;
  group.gather(kThreads, kThreads);
  std::vector<Appender> starts(kThreads, Appender(group, file));
  std::vector<Appender> ends(kThreads, Appender(group, file));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&starts, &ends, i] {
      starts[i]("start " + std::to_string(i));
      if (starts[i].ok) ends[i]("end " + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> writes = file.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(file.flushes(), 2);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(writes[0].find("start " + std::to_string(i)), std::string::npos);
    EXPECT_NE(writes[1].find("end " + std::to_string(i)), std::string::npos);
  }
  expect_kept(ends);
  expect_chained(writes[0] + writes[1], 2 * kThreads);
}

TEST(AppendGroup, AFlushThatFailsFailsEveryRecordItCarried) {
  CountingFile file;
  AppendGroup group(file);
  file.fail_flushes();
  constexpr int kThreads = 4;
  group.gather(kThreads, 0);
  const std::vector<Appender> appenders = append_from_threads(group, file, kThreads);

  EXPECT_EQ(file.flushes(), 1);
  for (const Appender& a : appenders) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Input/output error");
  }
}

TEST(AppendGroup, ARecordToldOfThatNeverComesHoldsTheOthersUpOnlyForAMoment) {
  CountingFile file;
  AppendGroup group(file);
  group.gather(3, 0);  // one of the three threads fails before its record
  Appender one(group, file);
  Appender two(group, file);
  std::thread a([&one] { one("one"); });
  std::thread b([&two] { two("two"); });
  a.join();
  b.join();
  EXPECT_TRUE(one.ok && two.ok);
  expect_chained(file.durable(), 2);

  // The gathering is over: the next record goes at once, alone.
  Appender three(group, file);
  three("three");
  EXPECT_TRUE(three.ok && three.durable_when_told);
}

}  // namespace
}  // namespace qv::os
