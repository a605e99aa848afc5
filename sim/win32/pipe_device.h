// The simulated device on Windows: a named pipe stands in for the driver's
// device pipe, and the interface list that device discovery enumerates is
// published beside it (interface_list.h), so the system's own discovery and
// channel code run unchanged against it through a backend made for its root
// (simulated_backend.h).
//
// For a root pipe name ROOT (\\.\pipe\NAME) it serves:
//   ROOT          the interface list: --others M paths of another vendor
//                 (1234:5678) first, then the device's own path
//                 \\?\usb#vid_0525&pid_a701#SERIAL#{<printer interface class>}
//   ROOT-lpM      the device's pipe (interface number M counts from 0)
// Other vendors' interfaces have no pipe: opening one fails as opening a
// printer that is not there would, and discovery never talks to them.
//
// With --devices N the list holds the N devices' paths after the other
// vendors', and device P of them (counted from 0, its options made by
// device_options()) serves ROOT-lp(M+P). The first publishes the list for
// all; the others only serve their pipes, so they start before it and stop
// after it (pipe_device_set.h).
//
// The device pipe takes one client at a time, as the driver's pipe does, and
// listens again as soon as a client hangs up; a client arriving in between
// finds the pipe busy and waits for it (the backend waits up to a second).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_model.h"
#include "sim/options.h"
#include "sim/rate_limit.h"
#include "sim/win32/interface_list.h"

namespace qv::sim {

// False, with the reason in *error, when `options` asks for something a pipe
// cannot stand in for (device node permissions, end-of-file reads, one of
// several devices vanishing), or for more interfaces than one interface list
// can carry.
bool check_pipe_device_options(const Options& options, std::string* error);

// The interface paths the device publishes, in list order: other vendors'
// first, then each of `options.devices` devices'.
std::vector<std::string> pipe_device_interface_paths(const Options& options);

class PipeDevice {
 public:
  explicit PipeDevice(Options options);
  ~PipeDevice();
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  // Makes the device pipe, publishes the interface list on `root` and starts
  // serving. On failure nothing is left behind and `error` says why.
  bool start(const std::string& root, std::string* error);
  // Stops serving, hangs up on any client and withdraws the list. Safe to
  // call twice.
  void stop();

  bool running() const { return thread_.joinable(); }
  // The system error behind the last failed start(); 0 when the options were
  // at fault. ERROR_ACCESS_DENIED or ERROR_PIPE_BUSY: `root` is taken.
  std::uint32_t start_error() const { return start_error_; }
  // True once the device has disappeared after --vanish-after bytes: its
  // interface is gone from the list and its pipe closed. Replies due to
  // requests received before then are sent first, and the device gives the
  // client up to a second to hang up after reading them.
  bool vanished() const { return vanished_.load(); }

  const std::string& root() const { return root_; }
  const std::string& interface_path() const { return interface_path_; }
  const std::string& pipe_name() const { return pipe_name_; }
  // Clients served so far (presence tests included).
  std::uint64_t connections() const { return connections_.load(); }

  Interval interval() const { return model_.interval(); }
  void set_interval(const Interval& interval) { model_.set_interval(interval); }
  std::uint64_t bytes_received() const { return model_.bytes_received(); }
  std::uint64_t data_bytes() const { return model_.data_bytes(); }
  std::uint64_t read_requests() const { return model_.read_requests(); }
  std::uint64_t write_requests() const { return model_.write_requests(); }

 private:
  // Handles are kept as the neutral type so this header stays free of
  // windows.h for its users.
  using Handle = os::Handle;

  void release();
  void serve();
  bool await_client();
  void serve_client();
  // Serves what the client sent before the device was told to stop.
  void take_what_was_sent();
  bool serve_chunk(std::size_t size);
  bool send_reply(const std::string& reply);
  bool write_all(const char* data, std::size_t size);
  void record(std::size_t size);
  bool pause(unsigned milliseconds);
  // As pause(), until `until`.
  bool pause_until(RateLimit::Clock::time_point until);
  void await_client_gone(unsigned milliseconds);
  void vanish();

  const Options options_;
  DeviceModel model_;
  RateLimit rate_;

  std::string root_;
  std::string interface_path_;
  std::string pipe_name_;
  std::vector<std::string> paths_;
  InterfaceListPublisher publisher_;

  Handle pipe_ = os::kInvalidHandle;
  Handle stop_event_ = os::kNoHandle;
  Handle io_event_ = os::kNoHandle;
  Handle record_file_ = os::kInvalidHandle;

  std::thread thread_;
  std::atomic<bool> vanished_{false};
  std::atomic<std::uint64_t> connections_{0};
  std::uint32_t start_error_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::string> replies_;
};

}  // namespace qv::sim
