#include "cli/results_writer.h"

#include <cmath>
#include <cstdio>

#include "cli/closed_output.h"
#include "cli/json_lines.h"

namespace qv::cli {
namespace {

void put_line(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  check_output(out);
}

std::string interval_text(const IntervalNumbers& interval) {
  return std::to_string(interval.hours) + " " + std::to_string(interval.minutes) + " " +
         std::to_string(interval.seconds);
}

}  // namespace

std::string clock_time(double seconds) {
  // Part seconds are dropped and zero or less counts as 0, so 3723.9 becomes 3723 and prints as
  // 1:02:03.
  const long whole = seconds > 0 ? std::lround(std::floor(seconds)) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string failure_text(const DeviceResult& result) {
  if (!result.cut_off) return result.failure;
  if (!result.send) return "Cancelled.";
  return "Cancelled after " + std::to_string(result.send->done) + " / " +
         std::to_string(result.send->repeat) + ".";
}

std::string rate_text(double bytes, double seconds) {
  const double rate = seconds > 0 ? bytes / seconds / 1e6 : 0;
  char text[400];  // room for every digit of the largest double
  std::snprintf(text, sizeof text, "%.1f MB/s", rate);
  return text;
}

std::string send_summary(const SendCourse& course) {
  const double bytes = static_cast<double>(course.block_bytes) * course.done;
  char text[96];
  std::snprintf(text, sizeof text, "sent %d x %llu bytes in %s, ", course.done,
                static_cast<unsigned long long>(course.block_bytes),
                clock_time(course.seconds).c_str());
  return text + rate_text(bytes, course.seconds);
}

std::string device_name(const usb::ListedDevice& device) {
  return device.id.empty() ? "-" : device.id;
}

void ResultsWriter::write_single(const DeviceResult& result) const {
  const std::string failure = failure_text(result);
  if (json_) {
    put_line(stdout, json_result(result));
  } else if (failure.empty() && result.interval) {
    put_line(stdout, interval_text(*result.interval));
  }
  std::fflush(stdout);
  check_output(stdout);
  if (!failure.empty()) {
    // A write whose check failed names the device it wrote to.
    const bool names_device =
        result.verified && !*result.verified && result.device && !result.device->id.empty();
    put_line(stderr, names_device ? device_name(*result.device) + " " + failure : failure);
  }
  if (!result.unrecorded.empty()) put_line(stderr, "not recorded: " + result.unrecorded);
}

std::string ResultsWriter::device_line(const DeviceResult& result) const {
  if (json_) return json_result(result);
  // The failure, else what the command got.
  std::string what = failure_text(result);
  if (what.empty() && result.interval) {
    what = interval_text(*result.interval);
  } else if (what.empty() && result.send) {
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
  // A node equal to the interface path shows as "-", so the same text is not printed twice.
  const bool no_node = device.node.empty() || device.node == device.interface_path;
  return std::string(chosen ? "*" : " ") + " " + device_name(device) + "  " +
         (no_node ? "-" : device.node) + "  " + device.interface_path;
}

}  // namespace qv::cli
