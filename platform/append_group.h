// Group commit for the append-only file: when several threads of one
// program append at once, one of them (the leader) takes the file's lock,
// writes every record queued so far in the order they came, each chained to
// the one before it, and flushes them to the disk with one flush; only then
// does each of them go on. A disk flush costs the same for one record as for
// eight, so a run of eight devices pays for about two flushes in place of
// sixteen. The same code serves every system: what it needs of the file is
// behind AppendTarget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/append_only_file.h"

namespace qv::os {

// What the group needs of the system's file.
class AppendTarget {
 public:
  virtual ~AppendTarget() = default;
  // Under the file's exclusive lock (which holds across programs): takes the
  // tail, writes the whole of what `text_for(tail, &after)` gives, releases
  // the lock. `after` is the file's tail once that is written: while the
  // file's size shows no other program has appended since, the next append
  // may take it in place of reading the file back. False, with the system's
  // text in *error, when any of it failed.
  virtual bool write_locked(
      const std::function<std::string(const FileTail& tail, FileTail* after)>& text_for,
      std::string* error) = 0;
  // Waits until what was written is on the disk.
  virtual bool flush(std::string* error) = 0;
};

class AppendGroup {
 public:
  explicit AppendGroup(AppendTarget& target) : target_(target) {}

  // AppendOnlyFile::append, for any number of threads at once; *digest (when
  // given) gets the SHA-256 of the line as written, without its line end.
  // Returns only once the line is on the disk, or with *error.
  bool append(const std::function<std::string(const FileTail&)>& line_for, std::string* error,
              Sha256Digest* digest);

  // The next `count` appends come at once from as many threads (the start
  // records of one run on several devices): none is written before all of
  // them have come, or kGatherLimit has passed since the first came, so
  // that one flush carries them all. Once they are on the disk, the `then`
  // appends after them are gathered the same way (the same run's end
  // records, when its results are shown together once all have ended).
  void gather(std::size_t count, std::size_t then);
  static constexpr std::chrono::milliseconds kGatherLimit{100};

  // Records waiting for the next group: a sign for tests that a thread has
  // come.
  std::size_t queued();

 private:
  struct Waiter {
    const std::function<std::string(const FileTail&)>* line_for = nullptr;
    Sha256Digest digest{};
    bool done = false;
    bool ok = false;
    std::string error;
  };
  // The leader's part: one write and one flush for all of `group`.
  void commit(const std::vector<Waiter*>& group);

  AppendTarget& target_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a group written, or a gathered append come
  std::vector<Waiter*> queue_;       // waiting for the next group, in the order they came
  bool leading_ = false;             // a leader is writing or flushing a group
  std::size_t gathering_ = 0;        // appends told of by gather() still to come
  std::chrono::steady_clock::time_point gather_until_;
  bool gather_started_ = false;  // the first of them has come: gather_until_ holds
  bool gathered_ = false;        // all of them are queued
  std::size_t then_ = 0;         // appends to gather once those are on the disk
};

}  // namespace qv::os
