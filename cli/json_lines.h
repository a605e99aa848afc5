// --json: one JSON object a line on standard output for every device and
// result, for scripts. Every object names its device ("serial", "node",
// "path"; null where unknown) and says whether it went well ("ok"), with the
// one-line failure text as "error" when it did not.
#pragma once

#include <string>

#include "cli/device_result.h"
#include "usb/listed_device.h"

namespace qv::cli {

// A listed device; `chosen`: the one a command without --device takes.
std::string json_listed(const usb::ListedDevice& device, bool chosen);

// A command's result: a read's three numbers, a send's course ("sent" of
// "repeat" repetitions of "bytes" each, in "elapsed" seconds) and
// "cancelled" for a transfer cut off by a stop.
std::string json_result(const DeviceResult& result);

}  // namespace qv::cli
