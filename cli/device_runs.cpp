#include "cli/device_runs.h"

#include <system_error>
#include <utility>
#include <vector>

namespace qv::cli {

void DeviceRuns::Control::attach(usb::CUSB& channel) {
  const std::lock_guard<std::mutex> lock(runs_.mutex_);
  run_.channel = &channel;
  // stop() reaches only the channels attached when it runs; one attached later is cancelled here,
  // and the shared lock leaves no gap between the two.
  if (runs_.stopped_) channel.cancel();
}

void DeviceRuns::Control::detach() {
  const std::lock_guard<std::mutex> lock(runs_.mutex_);
  run_.channel = nullptr;
}

bool DeviceRuns::Control::stopped() const { return runs_.stopped(); }

bool DeviceRuns::Control::pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(runs_.mutex_);
  return !runs_.changed_.wait_for(lock, pause, [this] { return runs_.stopped_; });
}

DeviceRuns::DeviceRuns() : joiner_([this] { join_ended(); }) {}

DeviceRuns::~DeviceRuns() {
  wait_all();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  joiner_.join();
}

void DeviceRuns::start(const std::function<void(Control&)>& work) {
  std::unique_lock<std::mutex> lock(mutex_);
  Run& run = runs_.emplace_back();
  try {
    // Made under the lock, so the run cannot end (and be joined) before its
    // thread is stored.
    run.thread = std::thread([this, &run, work] {
      Control control(*this, run);
      work(control);
      end(run);
    });
  } catch (const std::system_error&) {
    // The work may call Control's methods, which take this mutex, so it must run unlocked. The run
    // has no joinable thread, so the joiner passes over it and it is erased here.
    lock.unlock();
    Control control(*this, run);
    work(control);
    lock.lock();
    for (auto it = runs_.begin(); it != runs_.end(); ++it) {
      if (&*it == &run) {
        runs_.erase(it);
        break;
      }
    }
    changed_.notify_all();
  }
}

void DeviceRuns::end(Run& run) {
  const std::lock_guard<std::mutex> lock(mutex_);
  run.channel = nullptr;
  run.ended = true;
  changed_.notify_all();
}

void DeviceRuns::join_ended() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::vector<std::thread> ended;
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->ended && it->thread.joinable()) {
        ended.push_back(std::move(it->thread));
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
    if (!ended.empty()) {
      lock.unlock();
      for (std::thread& t : ended) t.join();
      lock.lock();
      changed_.notify_all();  // for wait_all()
      // Runs may have ended while the lock was free, their notification unheard, so the list is
      // looked through again before waiting.
      continue;
    }
    if (closing_) return;
    changed_.wait(lock);
  }
}

void DeviceRuns::stop() {
  const std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  // A cancel may take a while to reach a transfer inside the system (on
  // Windows at least one timer tick per run that is between its check and
  // its call), so one after another they add up past a station's stop
  // limit: each channel is cancelled on a thread of its own, all at once.
  // The lock is held until every cancel has returned, so no channel can be
  // detached (and go) while its cancel runs.
  std::vector<std::thread> cancels;
  for (Run& run : runs_) {
    if (run.channel == nullptr) continue;
    usb::CUSB* channel = run.channel;
    try {
      cancels.emplace_back([channel] { channel->cancel(); });
    } catch (const std::system_error&) {
      channel->cancel();  // no thread to be had: here and now
    }
  }
  for (std::thread& t : cancels) t.join();
  changed_.notify_all();
}

bool DeviceRuns::stopped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void DeviceRuns::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return runs_.empty(); });
}

std::size_t DeviceRuns::count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return runs_.size();
}

}  // namespace qv::cli
