#include "platform/append_group.h"

#include <exception>

namespace qv::os {

bool AppendGroup::append(const std::function<std::string(const FileTail&)>& line_for,
                         std::string* error, Sha256Digest* digest) {
  Waiter me;
  me.line_for = &line_for;
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&me);
  if (gathering_ > 0) {
    // The limit runs from the first of them: the ends of a run come once
    // its devices are done, however long that takes.
    if (!gather_started_) gather_until_ = std::chrono::steady_clock::now() + kGatherLimit;
    gather_started_ = true;
    if (--gathering_ == 0) {
      gathered_ = true;
      changed_.notify_all();
    }
  }
  while (!me.done) {
    if (leading_) {
      changed_.wait(lock);
      continue;
    }
    if (gathering_ > 0) {
      // More of the records told of are still to come: they go with this
      // one. One that never comes (its thread failed before its record)
      // holds the others up no longer than the limit.
      if (changed_.wait_until(lock, gather_until_) == std::cv_status::timeout) {
        gathering_ = 0;
        then_ = 0;  // they do not come together: the rest goes as it comes
      }
      continue;
    }
    // No group is being written: this thread writes the one that queued,
    // its own record among them, while the next group queues behind it.
    leading_ = true;
    std::vector<Waiter*> group;
    group.swap(queue_);
    const bool whole = gathered_;  // every record told of is in this group
    gathered_ = false;
    lock.unlock();
    commit(group);
    lock.lock();
    for (Waiter* waiter : group) waiter->done = true;
    if (whole) {
      // Before any waiter goes on, so that none of the next records can
      // come uncounted.
      gathering_ = group.front()->ok ? then_ : 0;
      gather_started_ = false;
      then_ = 0;
    }
    leading_ = false;
    changed_.notify_all();
  }
  if (!me.ok && error != nullptr) *error = me.error;
  if (me.ok && digest != nullptr) *digest = me.digest;
  return me.ok;
}

void AppendGroup::gather(std::size_t count, std::size_t then) {
  const std::lock_guard<std::mutex> lock(mutex_);
  gathering_ = count;
  gather_started_ = false;
  gathered_ = false;
  then_ = count > 0 ? then : 0;
}

std::size_t AppendGroup::queued() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void AppendGroup::commit(const std::vector<Waiter*>& group) {
  bool hashed = true;
  auto text_for = [&](const FileTail& tail, FileTail* after) {
    std::string text;
    // A torn last line is never glued to the first new record.
    if (tail.torn) text.push_back('\n');
    FileTail before = tail;
    for (Waiter* waiter : group) {
      const std::string line = (*waiter->line_for)(before);
      hashed = sha256(line.data(), line.size(), &waiter->digest) && hashed;
      text += line;
      text.push_back('\n');
      before = FileTail{false, waiter->digest, false};
    }
    *after = before;
    return text;
  };
  std::string error;
  bool ok = false;
  try {
    // Every waiter goes on only after this flush: not one of them is told
    // its record is kept before the disk has it.
    ok = target_.write_locked(text_for, &error) && target_.flush(&error);
  } catch (const std::exception& e) {
    // Short of memory making a record, say: none of the group is known to
    // be on the disk, and every waiter must still go on.
    error = e.what();
  }
  if (ok && !hashed) {
    ok = false;
    error = "SHA-256 failed";
  }
  for (Waiter* waiter : group) {
    waiter->ok = ok;
    if (!ok) waiter->error = error;
  }
}

}  // namespace qv::os
