// A hint that devices may have come or gone, for the command line's watch:
// the system's own notifications where there are some, else a look once a
// second. What changed is for the caller to find out with discovery.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv::os {

class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;

  // Returns once devices may have changed, after a second at the most when
  // the system tells nothing, or once stop() was called.
  virtual void wait() = 0;
  // Ends every wait, now and later. Safe in a signal handler.
  virtual void stop() = 0;
  virtual bool stopped() const = 0;
  // How changes are noticed, for people.
  virtual const char* how() const = 0;
  // The interface paths the system said arrived since the last call, where
  // it says (Windows' notifications); a device unplugged and plugged in
  // again between two looks shows here though its path never left the list.
  virtual std::vector<std::string> take_arrivals() { return {}; }
};

// `system_events`: listen to the system's notifications of USB devices; off
// for devices the system knows nothing of (a simulated device's own tree),
// which are looked for once a second.
std::unique_ptr<DeviceWatch> make_device_watch(bool system_events);

}  // namespace qv::os
