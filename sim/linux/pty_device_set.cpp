#include "sim/linux/pty_device_set.h"

namespace qv::sim {

PtyDeviceSet::PtyDeviceSet(const Options& options) : devices_(make_devices<PtyDevice>(options)) {}

PtyDeviceSet::~PtyDeviceSet() { stop(); }

bool PtyDeviceSet::start(const std::string& root_dir, std::string* error) {
  // The first device makes the parts of the tree the others hang off.
  for (auto& device : devices_) {
    if (!device->start(root_dir, error)) {
      stop();
      return false;
    }
  }
  return true;
}

void PtyDeviceSet::stop() {
  // Newest first: the first device's shared folders empty only after the
  // others took their entries out of them.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) (*it)->stop();
}

}  // namespace qv::sim
