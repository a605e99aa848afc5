// The devices one quorvel-sim.exe (or one --simulate) serves under one pipe
// root: --devices N named-pipe devices behind one interface list, each with
// its own serial, pipe and device model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/win32/pipe_device.h"

namespace qv::sim {

class PipeDeviceSet {
 public:
  // One device for each of `options.devices`, with device_options().
  explicit PipeDeviceSet(const Options& options);
  ~PipeDeviceSet();
  PipeDeviceSet(const PipeDeviceSet&) = delete;
  PipeDeviceSet& operator=(const PipeDeviceSet&) = delete;

  // Starts them all on `root`; on failure none is left serving and `error`
  // says why.
  bool start(const std::string& root, std::string* error);
  // Stops them all. Safe to call twice.
  void stop();

  // The system error behind the last failed start(), as PipeDevice's.
  std::uint32_t start_error() const { return start_error_; }
  std::size_t size() const { return devices_.size(); }
  PipeDevice& device(std::size_t position) { return *devices_[position]; }

 private:
  std::vector<std::unique_ptr<PipeDevice>> devices_;
  std::uint32_t start_error_ = 0;
};

}  // namespace qv::sim
