// The cancel the rest of the system relies on, built over a system whose own
// cancel (Windows' CancelIoEx) ends only what is under way at that instant:
//  - a cancel sticks to its handle until the handle closes, and reaches a
//    read or write that was on its way into the system when it came;
//  - it reports the truth: a call the driver still holds after kCancelReach
//    is a failure (kErrorTimeout), never a success;
//  - a blocking write hands over its whole block (further writes after a
//    short one), from a copy of its own on a thread of its own, so that one
//    the driver never lets go of can be given up on: its caller returns
//    (aborted), and the copy, the thread and the handle's close stay with
//    the system until it is done with them;
//  - the mark goes before the handle closes, as the system hands a closed
//    handle's value to the next open at once.
// Everything else passes through to the system beneath.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"

namespace qv::os {

// How long a cancel keeps trying to reach a call registered on its handle
// before it gives the call up: a driver that ignores cancellation must not
// hold a station's stop past its 2 s.
inline constexpr std::chrono::milliseconds kCancelReach{1000};

class CancellableBackend final : public Backend {
 public:
  // `system`: the bare calls, one system call each; its cancel_io is one
  // round of the system's cancel, true when nothing was under way. It must
  // outlive this layer and every write the layer gave up on.
  explicit CancellableBackend(Backend& system, std::chrono::milliseconds reach = kCancelReach);
  explicit CancellableBackend(std::unique_ptr<Backend> system);
  ~CancellableBackend() override;
  CancellableBackend(const CancellableBackend&) = delete;
  CancellableBackend& operator=(const CancellableBackend&) = delete;

  // Blocking writes given up on that the system still holds.
  std::size_t writes_given_up() const;

  ErrorCode last_error() override { return system_.last_error(); }
  void set_last_error(ErrorCode code) override { system_.set_last_error(code); }
  bool system_message(ErrorCode code, std::string& text) override {
    return system_.system_message(code, text);
  }
  void debug_output(const char* line) override { system_.debug_output(line); }
  Handle get_class_devs(const Guid& interface_class, std::uint32_t flags) override {
    return system_.get_class_devs(interface_class, flags);
  }
  bool enum_device_interfaces(Handle set, const Guid& interface_class, std::uint32_t index,
                              DeviceInterfaceData* data) override {
    return system_.enum_device_interfaces(set, interface_class, index, data);
  }
  bool get_device_interface_detail(Handle set, const DeviceInterfaceData* data,
                                   DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                   std::uint32_t* required_size) override {
    return system_.get_device_interface_detail(set, data, detail, detail_size, required_size);
  }
  bool destroy_device_info_list(Handle set) override {
    return system_.destroy_device_info_list(set);
  }
  std::string interface_location(const char* interface_path) override {
    return system_.interface_location(interface_path);
  }
  InterfaceOrigin interface_origin(const char* interface_path) override {
    return system_.interface_origin(interface_path);
  }
  Handle create_file(const char* path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t disposition, std::uint32_t flags) override {
    return system_.create_file(path, access, share, disposition, flags);
  }
  bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done,
                             bool wait) override {
    return system_.get_overlapped_result(h, overlapped, done, wait);
  }
  Handle create_event(bool manual_reset, bool initially_set) override {
    return system_.create_event(manual_reset, initially_set);
  }
  bool set_event(Handle event) override { return system_.set_event(event); }
  bool reset_event(Handle event) override { return system_.reset_event(event); }
  std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds) override {
    return system_.wait_for_single_object(h, milliseconds);
  }
  void sleep(std::uint32_t milliseconds) override { system_.sleep(milliseconds); }

  bool close_handle(Handle h) override;
  bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                 Overlapped* overlapped) override;
  bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                  Overlapped* overlapped) override;
  bool cancel_io(Handle h) override;

  struct BlockingWrite;

 private:
  class Call;
  struct State {
    bool cancelled = false;
    int in_call = 0;
    // The blocking writes whose callers wait on them now.
    std::vector<std::shared_ptr<BlockingWrite>> writes;
  };

  bool enter(Handle h);
  void leave(Handle h);
  bool cancelled(Handle h);
  int mark(Handle h);
  int in_call(Handle h);
  void forget(Handle h);
  void give_up_writes(Handle h);
  bool write_in_pieces(Handle h, const std::uint8_t* bytes, std::uint32_t count, BlockingWrite* job,
                       std::uint32_t* done);
  bool write_blocking(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done);
  void unlist(Handle h, const std::shared_ptr<BlockingWrite>& job);
  void finish(const std::shared_ptr<BlockingWrite>& job);
  static bool given_up(BlockingWrite* job);

  std::unique_ptr<Backend> owned_;
  Backend& system_;
  std::chrono::milliseconds reach_;
  mutable std::mutex mutex_;
  std::map<Handle, State> states_;
  // Writes given up on that the system still holds (each leaves when it
  // lets go, and closes its handle then if it was closed meanwhile).
  std::vector<std::shared_ptr<BlockingWrite>> given_up_;
};

}  // namespace qv::os
