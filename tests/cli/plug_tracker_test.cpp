/*
 * Checks when a device counts as newly plugged in. Each case starts a tracker with the devices
 * already present, then feeds it a series of looks and compares the paths it returns. Times are
 * made up and passed in, so a minute's absence costs no waiting.
 */
#include "cli/plug_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using cli::PlugTracker;
using std::chrono::seconds;

usb::ListedDevice device(const std::string& path, const std::string& plug,
                         const std::string& node = "/dev/usb/lp0") {
  usb::ListedDevice d;
  d.interface_path = path;
  d.id = path;
  d.node = node;
  d.plug = plug;
  return d;
}

// One look: what is listed, what the system said arrived, when, and which
// paths the tracker must act on.
struct Look {
  std::vector<usb::ListedDevice> listed;
  std::vector<std::string> arrived;
  seconds at;
  std::vector<std::string> acted;
};

struct Case {
  const char* name;
  std::vector<usb::ListedDevice> at_start;
  std::vector<Look> looks;
};

TEST(PlugTracker, ActsOncePerPlug) {
  // a1 and a1_raw share path and plug and differ in node; a2 keeps the path under a new plug.
  const usb::ListedDevice a1 = device("A", "1:5");
  const usb::ListedDevice a1_raw = device("A", "1:5", "/dev/bus/usb/001/005");
  const usb::ListedDevice a2 = device("A", "1:6");
  const usb::ListedDevice b = device("B", "2:3");
  // Windows: no plug known, only paths (compared without regard to case).
  const usb::ListedDevice w = device("\\\\?\\usb#vid_0525&pid_a701#W1#{c}", "");
  const std::string w_lower = "\\\\?\\usb#vid_0525&pid_a701#w1#{c}";

  // With a known plug, the length of the absence decides: back two seconds after it was last
  // listed is the same plug, back after sixty is a new one. With no plug known, one look without
  // the path is enough, even if it returns a second later.
  const Case cases[] = {
      {"present at the start: left alone", {a1}, {{{a1}, {}, seconds(1), {}}}},
      {"plugged in: acted on once",
       {},
       {{{a1}, {}, seconds(1), {"A"}}, {{a1}, {}, seconds(2), {}}, {{a1}, {}, seconds(30), {}}}},
      {"the driver binds: the node changes, not the plug",
       {},
       {{{a1_raw}, {}, seconds(1), {"A"}}, {{a1}, {}, seconds(2), {}}}},
      {"the driver lets go and binds again: gone from one look",
       {},
       {{{a1}, {}, seconds(1), {"A"}},
        {{}, {}, seconds(2), {}},
        {{a1_raw}, {}, seconds(3), {}},
        {{a1}, {}, seconds(4), {}}}},
      {"unplugged and plugged in between two looks: a new address",
       {a1},
       {{{a2}, {}, seconds(1), {"A"}}}},
      {"unplugged, then plugged in much later at the same address",
       {a1},
       {{{}, {}, seconds(1), {}}, {{a1}, {}, seconds(60), {"A"}}}},
      {"two devices plugged in at once, each its own", {}, {{{a1, b}, {}, seconds(1), {"A", "B"}}}},
      {"one plug listed twice in passing: once",
       {},
       {{{a1, device("A-port", "1:5")}, {}, seconds(1), {"A"}}}},
      {"no plug known: a path that comes back is a plug",
       {w},
       {{{}, {}, seconds(1), {}}, {{w}, {}, seconds(2), {w.interface_path}}}},
      {"no plug known: the system says it arrived, though it never left the list",
       {w},
       {{{w}, {w_lower}, seconds(1), {w.interface_path}}, {{w}, {}, seconds(2), {}}}},
  };
  for (const Case& c : cases) {
    PlugTracker tracker;
    const auto zero = PlugTracker::Clock::time_point{};
    tracker.start(c.at_start, zero);
    int n = 0;
    for (const Look& look : c.looks) {
      std::vector<std::string> acted;
      // The looks run in order on one tracker, since each answer depends on what the earlier looks
      // left behind.
      for (const usb::ListedDevice& d : tracker.look(look.listed, look.arrived, zero + look.at)) {
        acted.push_back(d.interface_path);
      }
      // Compares order and count too, so a device returned twice fails.
      EXPECT_EQ(acted, look.acted) << c.name << ", look " << n;
      ++n;
    }
  }
}

}  // namespace
}  // namespace qv::test
