#include "cli/results_writer.h"

#include <cmath>
#include <cstdio>

#include "cli/json_lines.h"

namespace qv::cli {
namespace {

void put_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

std::string interval_text(const IntervalNumbers& interval) {
  return std::to_string(interval.hours) + " " + std::to_string(interval.minutes) + " " +
         std::to_string(interval.seconds);
}

}  // namespace

std::string clock_time(double seconds) {
  const long whole = seconds > 0 ? std::lround(std::floor(seconds)) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string send_summary(const SendCourse& course) {
  const double bytes = static_cast<double>(course.block_bytes) * course.done;
  const double rate = course.seconds > 0 ? bytes / course.seconds / 1e6 : 0;
  char text[160];
  std::snprintf(text, sizeof text, "sent %d x %llu bytes in %s, %.1f MB/s", course.done,
                static_cast<unsigned long long>(course.block_bytes),
                clock_time(course.seconds).c_str(), rate);
  return text;
}

std::string device_name(const usb::ListedDevice& device) {
  return device.id.empty() ? "-" : device.id;
}

void ResultsWriter::write_single(const DeviceResult& result) const {
  if (json_) {
    put_line(stdout, json_result(result));
  } else if (result.failure.empty() && result.interval) {
    put_line(stdout, interval_text(*result.interval));
  }
  std::fflush(stdout);
  if (!result.failure.empty()) {
    // A write whose check failed names the device it wrote to.
    const bool names_device =
        result.verified && !*result.verified && result.device && !result.device->id.empty();
    put_line(stderr,
             names_device ? device_name(*result.device) + " " + result.failure : result.failure);
  }
  if (!result.unrecorded.empty()) put_line(stderr, "not recorded: " + result.unrecorded);
}

std::string ResultsWriter::device_line(const DeviceResult& result) const {
  if (json_) return json_result(result);
  std::string what;
  if (!result.failure.empty()) {
    what = result.failure;
  } else if (result.interval) {
    what = interval_text(*result.interval);
  } else if (result.send) {
    what = send_summary(*result.send);
  }
  // The action happened; that the ledger does not hold its end is part of
  // its line.
  if (!result.unrecorded.empty()) {
    what += (what.empty() ? "" : ", ") + std::string("not recorded: ") + result.unrecorded;
  }
  const std::string name = result.device ? device_name(*result.device) : "-";
  return what.empty() ? name : name + " " + what;
}

std::string ResultsWriter::listed_line(const usb::ListedDevice& device, bool chosen) const {
  if (json_) return json_listed(device, chosen);
  const bool no_node = device.node.empty() || device.node == device.interface_path;
  return std::string(chosen ? "*" : " ") + " " + device_name(device) + "  " +
         (no_node ? "-" : device.node) + "  " + device.interface_path;
}

}  // namespace qv::cli
