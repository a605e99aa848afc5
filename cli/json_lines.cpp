#include "cli/json_lines.h"

#include <nlohmann/json.hpp>

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json device_object(const std::optional<usb::ListedDevice>& device) {
  Json object = Json::object();
  object["serial"] = device ? text_or_null(device->serial) : Json(nullptr);
  object["node"] = device ? text_or_null(device->node) : Json(nullptr);
  object["path"] = device ? text_or_null(device->interface_path) : Json(nullptr);
  return object;
}

// Serials and paths come from the system and may hold any bytes: what is
// not UTF-8 becomes U+FFFD rather than an exception or a broken line.
std::string line(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string json_listed(const usb::ListedDevice& device, bool chosen) {
  Json object = device_object(device);
  object["ok"] = true;
  object["chosen"] = chosen;
  return line(object);
}

std::string json_result(const std::optional<usb::ListedDevice>& device, bool ok,
                        const std::string& error, const std::optional<IntervalNumbers>& interval) {
  Json object = device_object(device);
  object["ok"] = ok;
  if (interval) {
    object["hours"] = interval->hours;
    object["minutes"] = interval->minutes;
    object["seconds"] = interval->seconds;
  }
  if (!ok) object["error"] = error;
  return line(object);
}

}  // namespace qv::cli
