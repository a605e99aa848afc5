// The devices one quorvel-sim (or one --simulate) serves under one root:
// --devices N pseudo-terminal devices in one fake sysfs tree, each with its
// own serial, port, node and device model.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sim/linux/pty_device.h"
#include "sim/options.h"

namespace qv::sim {

class PtyDeviceSet {
 public:
  // One device for each of `options.devices`, with device_options().
  explicit PtyDeviceSet(const Options& options);
  ~PtyDeviceSet();
  PtyDeviceSet(const PtyDeviceSet&) = delete;
  PtyDeviceSet& operator=(const PtyDeviceSet&) = delete;

  // Starts them all under `root_dir`; on failure none is left serving,
  // nothing is left behind and `error` says why.
  bool start(const std::string& root_dir, std::string* error);
  // Stops them all and removes the tree. Safe to call twice.
  void stop();

  std::size_t size() const { return devices_.size(); }
  PtyDevice& device(std::size_t position) { return *devices_[position]; }

 private:
  std::vector<std::unique_ptr<PtyDevice>> devices_;
};

}  // namespace qv::sim
