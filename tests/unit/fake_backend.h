// A scriptable stand-in for the operating system, for the cases real devices
// cannot be made to show: exact error codes, time-outs without waiting, failing
// event creation, enumeration errors. Like the system, it keeps each thread's
// last error apart and hands a closed handle's value to the next open at
// once; a driver's blocking writes may be held on other threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/os.h"

namespace qv::test {

class FakeBackend : public os::Backend {
 public:
  // --- what the test sets up ---------------------------------------------
  std::vector<std::string> interfaces;                 // enumeration order
  std::map<std::uint32_t, os::ErrorCode> enum_errors;  // index -> failure other than the end
  bool class_devs_fail = false;
  std::map<std::string, os::ErrorCode> open_errors;  // path -> error on create_file
  int fail_event_creation_at = -1;  // 0-based count of create_event calls that fails

  // One overlapped read: how ReadFile answers, how the wait ends, and how
  // the result fetch reports.
  struct ReadStep {
    std::string data;                                 // bytes this completion delivers
    bool at_once = false;                             // ReadFile completes at once
    os::ErrorCode issue_error = os::kErrorIoPending;  // when not at once
    std::uint32_t wait_result = os::kWaitObject0;
    os::ErrorCode result_error = 0;  // GetOverlappedResult failure
    // A faulty platform's completion: it claims this many bytes more than
    // it delivered (and than were asked for).
    std::uint32_t over_report = 0;
  };
  std::deque<ReadStep> reads;

  struct WriteStep {
    bool at_once = true;
    os::ErrorCode issue_error = os::kErrorIoPending;
    std::uint32_t wait_result = os::kWaitObject0;
    os::ErrorCode result_error = 0;
  };
  std::deque<WriteStep> writes;                     // overlapped writes; empty = at once
  std::deque<os::ErrorCode> blocking_write_errors;  // 0 = success
  std::map<std::string, std::string> files;         // plain files readable by path
  // A plain file whose reads deliver `after` bytes at most and then fail with
  // `error`, as on a failing disk or a share that went away.
  struct ReadFailure {
    std::size_t after = 0;
    os::ErrorCode error = os::kErrorIoDevice;
  };
  std::map<std::string, ReadFailure> file_read_failures;  // by path
  // cancel_io ends the overlapped transfers under way (they complete as
  // aborted); false models a driver that keeps them regardless.
  bool cancel_ends_transfers = true;
  // cancel_io sticks to the handle until it closes (the contract the rest of
  // the system relies on); false: it only ends what is under way, as the
  // bare system's cancel that CancellableBackend is built over.
  bool cancel_sticks = true;
  // A driver that holds every blocking write: the call stays inside the
  // system, taking nothing, until release_held_writes(); no cancel ends it.
  bool hold_blocking_writes = false;
  // ... and a driver that holds them but ends them (aborted) on a cancel.
  bool held_writes_end_on_cancel = false;
  // Runs after a handle is closed, on the closing thread: what another
  // thread's open might do at that moment.
  std::function<void(os::Handle)> after_close;

  std::map<os::ErrorCode, std::string> messages = {
      {os::kErrorIoPending, "Overlapped I/O operation is in progress.\r\n"},
      {os::kErrorOperationAborted, "The I/O operation has been aborted.\r\n"},
      {os::kErrorAccessDenied, "Access is denied.\r\n"},
      {os::kErrorDeviceNotConnected, "The device is not connected.\r\n"},
  };

  // --- what the test observes ----------------------------------------------
  std::vector<std::string> trace;         // debug output lines, as given
  std::vector<std::string> opened_paths;  // create_file paths in order
  std::vector<std::uint32_t> open_flags;
  std::vector<std::uint32_t> open_shares;
  std::string written;  // every byte written, in order
  std::vector<std::uint32_t> write_sizes;
  std::vector<const void*> write_buffers;  // where each write took its bytes from
  std::set<os::Handle> open_handles;
  int cancel_calls = 0;
  int class_devs_calls = 0;  // discovery walks
  // The calls that decide the fate of an overlapped transfer, in order:
  // "cancel", "wait", "result", "close device", "close event".
  std::vector<std::string> calls;
  // Handles closed while a transfer the system still owned used them: an
  // event it would still signal, a device it was still moving bytes for.
  int events_closed_while_pending = 0;
  int devices_closed_while_pending = 0;
  // Handles closed while a blocking write on them was held by the driver.
  int devices_closed_while_writing = 0;
  // What each overlapped read was handed.
  std::vector<const void*> read_buffers;
  std::vector<const os::Overlapped*> read_records;

  // --- Backend ---------------------------------------------------------------
  os::ErrorCode last_error() override { return error_; }
  void set_last_error(os::ErrorCode code) override { error_ = code; }
  bool system_message(os::ErrorCode code, std::string& text) override {
    auto it = messages.find(code);
    if (it == messages.end()) return false;
    text = it->second;
    return true;
  }
  void debug_output(const char* line) override { trace.emplace_back(line); }

  os::Handle get_class_devs(const os::Guid&, std::uint32_t) override {
    ++class_devs_calls;
    if (class_devs_fail) return fail_handle(os::kErrorInvalidParameter);
    return add_handle();
  }
  bool enum_device_interfaces(os::Handle, const os::Guid&, std::uint32_t index,
                              os::DeviceInterfaceData* data) override {
    if (auto it = enum_errors.find(index); it != enum_errors.end()) return fail(it->second);
    if (index >= interfaces.size()) return fail(os::kErrorNoMoreItems);
    data->reserved = index;
    return true;
  }
  bool get_device_interface_detail(os::Handle, const os::DeviceInterfaceData* data,
                                   os::DeviceInterfaceDetail* detail, std::uint32_t size,
                                   std::uint32_t* required) override {
    const std::string& path = interfaces.at(data->reserved);
    const std::uint32_t need = static_cast<std::uint32_t>(
        offsetof(os::DeviceInterfaceDetail, device_path) + path.size() + 1);
    if (required != nullptr) *required = need;
    if (detail == nullptr || size < need) return fail(os::kErrorInsufficientBuffer);
    if (detail->size != sizeof(os::DeviceInterfaceDetail)) return fail(os::kErrorInvalidParameter);
    std::memcpy(detail->device_path, path.c_str(), path.size() + 1);
    return true;
  }
  bool destroy_device_info_list(os::Handle set) override { return close_handle(set); }
  std::string interface_location(const char* path) override { return path; }

  os::Handle create_file(const char* path, std::uint32_t, std::uint32_t share, std::uint32_t,
                         std::uint32_t flags) override {
    const std::lock_guard<std::mutex> lock(lock_);
    opened_paths.emplace_back(path);
    open_flags.push_back(flags);
    open_shares.push_back(share);
    if (auto it = open_errors.find(path); it != open_errors.end()) return fail_handle(it->second);
    if (auto it = files.find(path); it != files.end()) {
      os::Handle h = add_handle();
      file_contents_[h] = it->second;
      if (auto f = file_read_failures.find(path); f != file_read_failures.end()) {
        read_failures_[h] = f->second;
      }
      return h;
    }
    if (std::strncmp(path, "\\\\?\\", 4) != 0) return fail_handle(os::kErrorFileNotFound);
    return add_handle();
  }
  bool close_handle(os::Handle h) override {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      if (open_handles.erase(h) == 0) return fail(os::kErrorInvalidHandle);
      const bool event = events_.count(h) != 0;
      calls.emplace_back(event ? "close event" : "close device");
      for (const auto& [ev, transfer] : pending_) {
        if (ev == h) ++events_closed_while_pending;
        if (transfer.device == h) ++devices_closed_while_pending;
      }
      for (const HeldWrite& held : held_) {
        if (held.device == h) ++devices_closed_while_writing;
      }
      cancelled_.erase(h);
      // The value may come back for anything: nothing of this object stays.
      events_.erase(h);
      aborted_.erase(h);
      file_contents_.erase(h);
      read_failures_.erase(h);
      free_handles_.push_back(h);
    }
    // A copy: the hook may replace itself.
    const std::function<void(os::Handle)> hook = after_close;
    if (hook) hook(h);
    return true;
  }
  bool read_file(os::Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                 os::Overlapped* ol) override {
    if (ol == nullptr) {  // plain file
      std::string& content = file_contents_[h];
      std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(content.size()));
      if (auto f = read_failures_.find(h); f != read_failures_.end()) {
        if (f->second.after == 0) return fail(f->second.error);
        n = static_cast<std::uint32_t>(std::min<std::size_t>(n, f->second.after));
        f->second.after -= n;
      }
      std::memcpy(buffer, content.data(), n);
      content.erase(0, n);
      *done = n;
      return true;
    }
    if (cancelled_.count(h) != 0) return fail(os::kErrorOperationAborted);
    read_buffers.push_back(buffer);
    read_records.push_back(ol);
    if (reads.empty()) {
      current_read_ = ReadStep{};
      current_read_.wait_result = os::kWaitTimeout;  // a device that never answers
    } else {
      current_read_ = reads.front();
      reads.pop_front();
    }
    if (current_read_.data.size() > count) current_read_.data.resize(count);
    std::memcpy(buffer, current_read_.data.data(), current_read_.data.size());
    last_op_is_read_ = true;
    if (current_read_.at_once) {
      *done = static_cast<std::uint32_t>(current_read_.data.size()) + current_read_.over_report;
      return true;
    }
    if (current_read_.issue_error == os::kErrorIoPending) pending_[ol->event] = {h, false};
    return fail(current_read_.issue_error);
  }
  bool write_file(os::Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                  os::Overlapped* ol) override {
    std::unique_lock<std::mutex> lock(lock_);
    if (cancelled_.count(h) != 0) return fail(os::kErrorOperationAborted);
    if (ol == nullptr) {
      if (hold_blocking_writes) {
        const int ticket = ++held_tickets_;
        held_.push_back({h, buffer, count, ticket});
        held_changed_.notify_all();
        held_changed_.wait(lock, [&] {
          return released_through_ >= ticket || ended_by_cancel_.count(ticket) != 0;
        });
        if (ended_by_cancel_.erase(ticket) != 0) return fail(os::kErrorOperationAborted);
        *done = count;
        return true;
      }
      os::ErrorCode e = 0;
      if (!blocking_write_errors.empty()) {
        e = blocking_write_errors.front();
        blocking_write_errors.pop_front();
      }
      if (e != 0) return fail(e);
      record(buffer, count);
      *done = count;
      return true;
    }
    last_op_is_read_ = false;
    current_write_ = writes.empty() ? WriteStep{} : writes.front();
    if (!writes.empty()) writes.pop_front();
    if (current_write_.at_once) {
      record(buffer, count);
      *done = count;
      return true;
    }
    if (current_write_.issue_error == os::kErrorIoPending) {
      record(buffer, count);
      pending_[ol->event] = {h, false};
    }
    pending_write_count_ = count;
    return fail(current_write_.issue_error);
  }
  bool get_overlapped_result(os::Handle, os::Overlapped* ol, std::uint32_t* done, bool) override {
    calls.emplace_back("result");
    if (aborted_.erase(ol->event) != 0) {
      *done = 0;
      return fail(os::kErrorOperationAborted);
    }
    if (pending_.count(ol->event) != 0) return fail(os::kErrorIoIncomplete);
    if (last_op_is_read_) {
      if (current_read_.result_error != 0) {
        *done = 0;
        return fail(current_read_.result_error);
      }
      *done = static_cast<std::uint32_t>(current_read_.data.size()) + current_read_.over_report;
      return true;
    }
    if (current_write_.result_error != 0) return fail(current_write_.result_error);
    *done = pending_write_count_;
    return true;
  }
  // Sticks to the handle until it is closed, as the contract says.
  bool cancel_io(os::Handle h) override {
    const std::lock_guard<std::mutex> lock(lock_);
    ++cancel_calls;
    calls.emplace_back("cancel");
    if (cancel_sticks) cancelled_.insert(h);
    if (held_writes_end_on_cancel) {
      for (auto it = held_.begin(); it != held_.end();) {
        if (it->device == h) {
          ended_by_cancel_.insert(it->ticket);
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
      held_changed_.notify_all();
    }
    if (cancel_ends_transfers) {
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.device == h) {
          aborted_.insert(it->first);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    return true;
  }
  os::Handle create_event(bool, bool) override {
    if (events_created_++ == fail_event_creation_at) return fail_handle(os::kErrorNotEnoughMemory);
    os::Handle h = add_handle();
    events_.insert(h);
    return h;
  }
  // Blocking writes the driver holds now.
  std::size_t held_writes() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return held_.size();
  }
  // The handle the first held write is on.
  os::Handle held_write_device() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return held_.empty() ? os::kNoHandle : held_.front().device;
  }
  // Waits until at least `n` blocking writes are held (true), or gives up
  // after `patience` (false).
  bool wait_held_writes(std::size_t n, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(lock_);
    return held_changed_.wait_for(lock, patience, [&] { return held_.size() >= n; });
  }
  // The driver lets go of every blocking write it held: each takes its
  // bytes, read from its buffer only now, as a driver moving them late would.
  void release_held_writes() {
    const std::lock_guard<std::mutex> lock(lock_);
    for (const HeldWrite& held : held_) record(held.buffer, held.count);
    if (!held_.empty()) released_through_ = held_.back().ticket;
    held_.clear();
    held_changed_.notify_all();
  }

  // The driver lets go at last of every transfer it held: each completes
  // (aborted) and its event is set.
  void complete_held_transfers() {
    for (const auto& [event, transfer] : pending_) aborted_.insert(event);
    pending_.clear();
  }
  bool set_event(os::Handle) override { return true; }
  bool reset_event(os::Handle) override { return true; }
  // A transfer's first wait ends as scripted; one still under way after it
  // (its wait timed out) only ends when cancelled.
  std::uint32_t wait_for_single_object(os::Handle h, std::uint32_t ms) override {
    waits.push_back(ms);
    calls.emplace_back("wait");
    if (aborted_.count(h) != 0) return os::kWaitObject0;
    auto it = pending_.find(h);
    if (it != pending_.end() && it->second.waited) return os::kWaitTimeout;
    const std::uint32_t result =
        last_op_is_read_ ? current_read_.wait_result : current_write_.wait_result;
    if (it != pending_.end()) {
      if (result == os::kWaitObject0) {
        pending_.erase(it);
      } else {
        it->second.waited = true;
      }
    }
    return result;
  }
  void sleep(std::uint32_t ms) override { sleeps.push_back(ms); }

  std::vector<std::uint32_t> waits;
  std::vector<std::uint32_t> sleeps;

  // Handles still open that are events (a leak check after a request).
  int open_events() const {
    int n = 0;
    for (os::Handle h : events_) n += open_handles.count(h) != 0 ? 1 : 0;
    return n;
  }

 private:
  bool fail(os::ErrorCode code) {
    error_ = code;
    return false;
  }
  os::Handle fail_handle(os::ErrorCode code) {
    error_ = code;
    return os::kInvalidHandle;
  }
  // The value closed last comes back first, as the system's handle table
  // gives it.
  os::Handle add_handle() {
    os::Handle h = 0;
    if (free_handles_.empty()) {
      next_handle_ += 4;
      h = next_handle_;
    } else {
      h = free_handles_.back();
      free_handles_.pop_back();
    }
    open_handles.insert(h);
    return h;
  }
  void record(const void* buffer, std::uint32_t count) {
    written.append(static_cast<const char*>(buffer), count);
    write_sizes.push_back(count);
    write_buffers.push_back(buffer);
  }

  // Each thread's own, as the system keeps it.
  static inline thread_local os::ErrorCode error_ = 0;
  os::Handle next_handle_ = 0x100;
  std::vector<os::Handle> free_handles_;
  // Guards what other threads reach: opens, closes, cancels, blocking writes.
  // A fake assigned afresh keeps its own (a test resets its fake so).
  struct Lock : std::mutex {
    Lock() = default;
    Lock(const Lock&) : std::mutex() {}
    Lock& operator=(const Lock&) { return *this; }
  };
  struct Signal : std::condition_variable {
    Signal() = default;
    Signal(const Signal&) : std::condition_variable() {}
    Signal& operator=(const Signal&) { return *this; }
  };
  mutable Lock lock_;
  Signal held_changed_;
  struct HeldWrite {
    os::Handle device;
    const void* buffer;
    std::uint32_t count;
    int ticket;
  };
  std::vector<HeldWrite> held_;
  int held_tickets_ = 0;
  std::set<int> ended_by_cancel_;
  int released_through_ = 0;
  std::map<os::Handle, std::string> file_contents_;
  std::map<os::Handle, ReadFailure> read_failures_;  // what is left before each fails
  std::set<os::Handle> events_;
  int events_created_ = 0;
  ReadStep current_read_;
  WriteStep current_write_;
  std::uint32_t pending_write_count_ = 0;
  bool last_op_is_read_ = false;
  // Overlapped transfers under way, by their event.
  struct Pending {
    os::Handle device = os::kNoHandle;
    bool waited = false;
  };
  std::map<os::Handle, Pending> pending_;
  std::set<os::Handle> aborted_;    // events of transfers ended by a cancel
  std::set<os::Handle> cancelled_;  // handles a cancel sticks to
};

}  // namespace qv::test
