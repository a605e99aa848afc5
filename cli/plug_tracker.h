// watch acts once per plug. A plug is a new attachment of a device: where
// the system tells plugs apart (Linux: each plug gets a new bus address),
// the printer driver binding, unbinding or loading late is not one, though
// the device's node changes and it may vanish from the list for a moment;
// an unplug and replug between two looks is one. Where it cannot (Windows),
// a plug is an interface arriving: a path that was not there at the last
// look, or one the system says arrived.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "usb/listed_device.h"

namespace qv::cli {

class PlugTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a plug that left the list is still taken for the same device
  // when it shows again: long enough for a driver to let go and bind again,
  // far too short for the kernel to hand its address to another plug (it
  // gives each bus's addresses round, 127 plugs apart).
  static constexpr std::chrono::seconds kDriverChangeGrace{10};

  // The devices present at the start: never acted on.
  void start(const std::vector<usb::ListedDevice>& present, Clock::time_point at);

  // One look: the devices listed now, and the interface paths the system
  // says arrived since the last look. Gives the devices that are new plugs,
  // in list order, each once.
  std::vector<usb::ListedDevice> look(const std::vector<usb::ListedDevice>& now,
                                      const std::vector<std::string>& arrived,
                                      Clock::time_point at);

  // How long an interface the system said arrived is awaited in the list:
  // SetupAPI may list it a moment after the notice.
  static constexpr std::chrono::seconds kArrivalListedWithin{5};
  // An arrival is not listed yet: look again soon, without waiting for
  // another notice (which may never come).
  bool awaiting() const { return !awaited_.empty(); }

 private:
  static std::string key_of(const usb::ListedDevice& device);

  std::set<std::string> present_;
  // Plugs that left the list, and when they were first seen gone.
  std::map<std::string, Clock::time_point> gone_;
  // Arrived paths (lower case) not listed yet, and until when they are
  // looked for.
  std::map<std::string, Clock::time_point> awaited_;
};

}  // namespace qv::cli
