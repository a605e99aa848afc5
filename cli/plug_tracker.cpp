#include "cli/plug_tracker.h"

#include <iterator>

#include "platform/ascii_case.h"

namespace qv::cli {
namespace {

constexpr char kPlugKey[] = "plug ";
constexpr char kPathKey[] = "path ";

}  // namespace

std::string PlugTracker::key_of(const usb::ListedDevice& device) {
  // Paths compare without regard to case, as the system compares them.
  return device.plug.empty() ? kPathKey + os::ascii_lower(device.interface_path)
                             : kPlugKey + device.plug;
}

void PlugTracker::start(const std::vector<usb::ListedDevice>& present, Clock::time_point at) {
  present_.clear();
  gone_.clear();
  awaited_.clear();
  std::vector<std::string> arrived;
  look(present, arrived, at);
}

std::vector<usb::ListedDevice> PlugTracker::look(const std::vector<usb::ListedDevice>& now,
                                                 const std::vector<std::string>& arrived,
                                                 Clock::time_point at) {
  // Forget the plugs gone for longer than a driver change takes.
  for (auto it = gone_.begin(); it != gone_.end();) {
    it = at - it->second > kDriverChangeGrace ? gone_.erase(it) : std::next(it);
  }
  for (const std::string& path : arrived)
    awaited_.emplace(os::ascii_lower(path), at + kArrivalListedWithin);
  std::vector<usb::ListedDevice> fresh;
  std::set<std::string> seen;
  for (const usb::ListedDevice& device : now) {
    const std::string key = key_of(device);
    if (!seen.insert(key).second) continue;  // one device, listed twice in passing
    const bool came_back = gone_.erase(key) != 0 && !device.plug.empty();
    // Said arrived at this look or an earlier one whose list lacked it.
    const bool said_arrived = awaited_.erase(os::ascii_lower(device.interface_path)) != 0;
    if ((present_.count(key) == 0 && !came_back) || said_arrived) fresh.push_back(device);
  }
  for (auto it = awaited_.begin(); it != awaited_.end();) {
    it = at >= it->second ? awaited_.erase(it) : std::next(it);
  }
  for (const std::string& key : present_) {
    if (seen.count(key) == 0) gone_.emplace(key, at);
  }
  present_ = std::move(seen);
  return fresh;
}

}  // namespace qv::cli
