// The one place results become output: lines for people, or JSON Lines
// (--json) for scripts, from what the commands did (DeviceResult), never
// from text another part rendered.
#pragma once

#include <string>

#include "cli/device_result.h"
#include "usb/listed_device.h"

namespace qv::cli {

class ResultsWriter {
 public:
  explicit ResultsWriter(bool json) : json_(json) {}
  bool json() const { return json_; }

  // A command on the one device it took. For people: a read's numbers on
  // standard output, a failure's line on standard error, nothing else. With
  // --json: the result's object on standard output, and a failure's line on
  // standard error too.
  void write_single(const DeviceResult& result) const;

  // One device's line among several (--device all, watch), without its line
  // end: the name the device goes by, then what happened (a read's numbers,
  // a send's course, or the failure). With --json, its object.
  std::string device_line(const DeviceResult& result) const;

  // One line of `list`; `chosen`: the device a command would take.
  std::string listed_line(const usb::ListedDevice& device, bool chosen) const;

 private:
  bool json_;
};

// What went wrong, as every output says it: a cut-off run's "Cancelled
// after n / N." (a send) or "Cancelled.", else the failure's line; empty
// when nothing failed.
std::string failure_text(const DeviceResult& result);
// A send's course for people: "sent 1000 x 1048576 bytes in 17:32, 1.0 MB/s".
std::string send_summary(const SendCourse& course);
// A transfer's rate as every output shows it: "1.0 MB/s" (10^6 bytes a
// second), "0.0 MB/s" before any time has passed.
std::string rate_text(double bytes, double seconds);
// Elapsed time as a clock shows it: 0:07, 17:32, 1:02:03.
std::string clock_time(double seconds);
// The name a device goes by at the start of its lines: its id (its serial
// number, or a port-based id where that is shared or missing), "-" when it
// has none.
std::string device_name(const usb::ListedDevice& device);

}  // namespace qv::cli
