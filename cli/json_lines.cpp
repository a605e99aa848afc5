/*
 * Turns a listed device or a command's result into one line of JSON text. Both entry points take
 * their device keys from device_object and finish in line(), which does the serialising.
 * json_result adds the other groups of keys only when the result holds them, so a reader has to
 * test for a key before using it.
 */
#include "cli/json_lines.h"

#include <nlohmann/json.hpp>

#include "cli/results_writer.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// With no device the same five keys are present, all null, so the shape does not change.
Json device_object(const std::optional<usb::ListedDevice>& device) {
  Json object = Json::object();
  object["serial"] = device ? text_or_null(device->id) : Json(nullptr);
  object["node"] = device ? text_or_null(device->node) : Json(nullptr);
  object["path"] = device ? text_or_null(device->interface_path) : Json(nullptr);
  object["usb_serial"] = device ? text_or_null(device->usb_serial) : Json(nullptr);
  object["port"] = device ? text_or_null(device->port) : Json(nullptr);
  return object;
}

// Ids, serial numbers and paths come from the system and may hold any bytes: what is
// not UTF-8 becomes U+FFFD rather than an exception or a broken line.
std::string line(const Json& object) {
  // An indent of -1 puts the whole object on one line, and a line break inside a string is
  // escaped, so it cannot split the line.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_listed(const usb::ListedDevice& device, bool chosen) {
  Json object = device_object(device);
  object["ok"] = true;
  object["chosen"] = chosen;
  return line(object);
}

std::string json_result(const DeviceResult& result) {
  Json object = Json::object();
  object["time"] = text_or_null(result.time);
  object.update(device_object(result.device));
  object["ok"] = result.ok();
  if (result.interval) {
    object["hours"] = result.interval->hours;
    object["minutes"] = result.interval->minutes;
    object["seconds"] = result.interval->seconds;
  }
  if (result.send) {
    object["sent"] = result.send->done;
    object["repeat"] = result.send->repeat;
    object["bytes"] = result.send->block_bytes;
    object["elapsed"] = result.send->seconds;
    object["sha256"] = text_or_null(result.send->sha256);
  }
  if (result.verified) {
    object["verified"] = *result.verified;
    // "read_back" appears only beside "verified"; null means a verdict exists but no interval was
    // read back.
    if (result.read_back) {
      Json back = Json::object();
      back["hours"] = result.read_back->hours;
      back["minutes"] = result.read_back->minutes;
      back["seconds"] = result.read_back->seconds;
      object["read_back"] = back;
    } else {
      object["read_back"] = nullptr;
    }
  }
  if (result.cut_off) object["cancelled"] = true;
  if (!result.ok()) {
    const std::string failure = failure_text(result);
    // When failure_text has nothing to say, the unrecorded text stands in as the error. It then
    // appears twice, since "unrecorded" is also written below, whether or not the result is ok.
    object["error"] = failure.empty() ? result.unrecorded : failure;
  }
  if (!result.unrecorded.empty()) object["unrecorded"] = result.unrecorded;
  return line(object);
}

}  // namespace qv::cli
