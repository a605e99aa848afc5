#include "sim/linux/device_set.h"

namespace qv::sim {

SimulatedDeviceSet::SimulatedDeviceSet(const Options& options) {
  for (unsigned position = 0; position < options.devices; ++position) {
    devices_.push_back(std::make_unique<SimulatedDevice>(device_options(options, position)));
  }
}

SimulatedDeviceSet::~SimulatedDeviceSet() { stop(); }

bool SimulatedDeviceSet::start(const std::string& root_dir, std::string* error) {
  // The first device makes the parts of the tree the others hang off.
  for (auto& device : devices_) {
    if (!device->start(root_dir, error)) {
      stop();
      return false;
    }
  }
  return true;
}

void SimulatedDeviceSet::stop() {
  // Newest first: the first device's shared folders empty only after the
  // others took their entries out of them.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) (*it)->stop();
}

}  // namespace qv::sim
