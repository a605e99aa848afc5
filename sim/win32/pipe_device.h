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
#include <optional>
#include <string>
#include <vector>

#include "sim/exchange_loop.h"
#include "sim/options.h"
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

// The named-pipe transport. The pipe is made as --pipe-name and
// --pipe-buffer say; replies go out as soon as they are made, as
// --reply-delay is Linux's only.
class PipeDevice final : private Transport, public ExchangeLoop {
 public:
  explicit PipeDevice(Options options);
  ~PipeDevice() override;
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  // Makes the device pipe, publishes the interface list on `root` and starts
  // serving. On failure nothing is left behind and `error` says why.
  bool start(const std::string& root, std::string* error);
  // Stops serving, hangs up on any client and withdraws the list. Safe to
  // call twice.
  void stop();

  // The system error behind the last failed start(); 0 when the options were
  // at fault. ERROR_ACCESS_DENIED or ERROR_PIPE_BUSY: `root` is taken.
  std::uint32_t start_error() const { return start_error_; }

  const std::string& root() const { return root_; }
  const std::string& interface_path() const { return interface_path_; }
  const std::string& pipe_name() const { return pipe_name_; }
  // Clients served so far (presence tests included).
  std::uint64_t connections() const { return connections_.load(); }

 private:
  void release();

  // The transport.
  Link connect() override;
  Read read(std::uint8_t* data, std::size_t size, std::optional<Clock::time_point> until,
            std::size_t* got) override;
  std::size_t read_waiting(std::uint8_t* data, std::size_t size) override;
  Write write(std::string_view data) override;
  bool wait_until(Clock::time_point until) override;
  // Throws away what the client left unread and readies the pipe for the
  // next one.
  void hang_up() override;
  // Nothing tells the server when the client has read, but a client that
  // has its reply hangs up soon after: true until it has.
  bool replies_may_be_unread() override;
  void withdraw() override;
  void unplug() override;
  void wake() override;

  std::string root_;
  std::string interface_path_;
  std::string pipe_name_;
  std::vector<std::string> paths_;
  InterfaceListPublisher publisher_;

  os::Handle pipe_ = os::kInvalidHandle;
  os::Handle stop_event_ = os::kNoHandle;
  os::Handle io_event_ = os::kNoHandle;

  std::atomic<std::uint64_t> connections_{0};
  std::uint32_t start_error_ = 0;
};

}  // namespace qv::sim
