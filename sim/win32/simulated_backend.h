// The backend the programs run on when a simulated device on Windows is asked
// for: the system's own backend, with the device's interface class and pipe
// taken over by the named pipes a simulator publishes under its root
// (interface_list.h). It wraps the real backend and answers only for what the
// simulation changes:
//
//   - the interface class it was made for is enumerated from the published
//     list rather than from SetupAPI (sets, their interfaces and details);
//   - a published interface path, or that path followed by "\" and the pipe
//     name, opens the interface's pipe; interface_location names that pipe.
//
// Everything else, every other interface class and every other path, goes
// to the real backend, and so do all calls on the handles this one opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"

namespace qv::sim {

class SimulatedBackend final : public os::Backend {
 public:
  // `root`: the root pipe name the simulator publishes on, e.g.
  // \\.\pipe\quorvel-sim-1234. `interface_class` and `pipe_name`: how the
  // device is published, as the real backend is told too.
  SimulatedBackend(std::string root, const os::Guid& interface_class, std::string pipe_name);
  ~SimulatedBackend() override;
  SimulatedBackend(const SimulatedBackend&) = delete;
  SimulatedBackend& operator=(const SimulatedBackend&) = delete;

  const std::string& root() const { return root_; }

  os::ErrorCode last_error() override { return real_->last_error(); }
  void set_last_error(os::ErrorCode code) override { real_->set_last_error(code); }
  bool system_message(os::ErrorCode code, std::string& text) override {
    return real_->system_message(code, text);
  }
  void debug_output(const char* line) override { real_->debug_output(line); }

  os::Handle get_class_devs(const os::Guid& interface_class, std::uint32_t flags) override;
  bool enum_device_interfaces(os::Handle set, const os::Guid& interface_class, std::uint32_t index,
                              os::DeviceInterfaceData* data) override;
  bool get_device_interface_detail(os::Handle set, const os::DeviceInterfaceData* data,
                                   os::DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                   std::uint32_t* required_size) override;
  bool destroy_device_info_list(os::Handle set) override;
  std::string interface_location(const char* interface_path) override;

  os::Handle create_file(const char* path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t disposition, std::uint32_t flags) override;
  bool close_handle(os::Handle h) override { return real_->close_handle(h); }
  bool read_file(os::Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
                 os::Overlapped* overlapped) override {
    return real_->read_file(h, buffer, count, done, overlapped);
  }
  bool write_file(os::Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                  os::Overlapped* overlapped) override {
    return real_->write_file(h, buffer, count, done, overlapped);
  }
  bool get_overlapped_result(os::Handle h, os::Overlapped* overlapped, std::uint32_t* done,
                             bool wait) override {
    return real_->get_overlapped_result(h, overlapped, done, wait);
  }
  bool cancel_io(os::Handle h) override { return real_->cancel_io(h); }

  os::Handle create_event(bool manual_reset, bool initially_set) override {
    return real_->create_event(manual_reset, initially_set);
  }
  bool set_event(os::Handle event) override { return real_->set_event(event); }
  bool reset_event(os::Handle event) override { return real_->reset_event(event); }
  std::uint32_t wait_for_single_object(os::Handle h, std::uint32_t milliseconds) override {
    return real_->wait_for_single_object(h, milliseconds);
  }
  void sleep(std::uint32_t milliseconds) override { real_->sleep(milliseconds); }

 private:
  struct Set {
    std::vector<std::string> paths;
  };

  bool is_device_class(const os::Guid& interface_class) const;
  // The pipe serving `path` (an interface path or its pipe path) in the list
  // published now (or in a set still held); empty when `path` is neither.
  std::string pipe_for(const char* path);
  // The same in `paths`, a list as published.
  std::string pipe_in(const std::vector<std::string>& paths, const char* path) const;
  // Whether `set` is one of this backend's, without touching the last error.
  bool owns(os::Handle set);
  // The number of interfaces in `set`, and the path at `index` when there is
  // one; false when `set` is not one of this backend's.
  bool look_up(os::Handle set, std::size_t index, std::size_t& count, std::string* path);

  const std::string root_;
  const os::Guid interface_class_;
  const std::string pipe_suffix_;  // "\" + the pipe name
  const std::unique_ptr<os::Backend> real_;
  // Sets are keyed by their own address: real device information sets are
  // system heap addresses too, so the two kinds never share a value.
  std::mutex sets_mutex_;
  std::map<os::Handle, std::unique_ptr<Set>> sets_;
};

}  // namespace qv::sim
