#include "sim/win32/pipe_device_set.h"

namespace qv::sim {

PipeDeviceSet::PipeDeviceSet(const Options& options)
    : devices_(make_devices<PipeDevice>(options)) {}

PipeDeviceSet::~PipeDeviceSet() { stop(); }

bool PipeDeviceSet::start(const std::string& root, std::string* error) {
  start_error_ = 0;
  // The first device publishes the list: every pipe it names must be there
  // by then, so it starts last.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
    if (!(*it)->start(root, error)) {
      start_error_ = (*it)->start_error();
      stop();
      return false;
    }
  }
  return true;
}

void PipeDeviceSet::stop() {
  // The list goes first, so nobody finds a device whose pipe is gone.
  for (auto& device : devices_) device->stop();
}

}  // namespace qv::sim
