// --json: one JSON object a line on standard output for every device and
// result, for scripts. Every object names its device ("serial", "node",
// "path"; null where unknown) and says whether it went well ("ok"), with the
// one-line failure text as "error" when it did not.
#pragma once

#include <optional>
#include <string>

#include "usb/discovery.h"

namespace qv::cli {

// A listed device; `chosen`: the one a command without --device takes.
std::string json_listed(const usb::ListedDevice& device, bool chosen);

// A command's result on `device` (none: no device was found). A read's
// result carries the interval's three numbers.
struct IntervalNumbers {
  long hours = 0;
  long minutes = 0;
  long seconds = 0;
};
std::string json_result(const std::optional<usb::ListedDevice>& device, bool ok,
                        const std::string& error,
                        const std::optional<IntervalNumbers>& interval = std::nullopt);

}  // namespace qv::cli
