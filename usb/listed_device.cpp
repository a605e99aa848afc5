/*
 * Decides which listed devices a selector string means, working on device records already
 * gathered. The comparison rule sits in names_device() alone; devices_named() filters a list
 * through it, and ambiguity() builds its message from that filtered list. Plug selectors are made
 * and recognised by one shared prefix, so both sides stay in step.
 */
#include "usb/listed_device.h"

#include <cstdlib>

#include "platform/ascii_case.h"

namespace qv::usb {
namespace {

constexpr char kPlugSelectorHead[] = "plug ";

}  // namespace

bool names_device(const std::string& selector, const ListedDevice& device) {
  if (selector.empty()) return true;
  const auto is = [&selector](const std::string& name) {
    return !name.empty() && os::equal_ignoring_case(selector, name);
  };
  // A node is a file name: its case is its own.
  return is(device.interface_path) || is(device.id) || is(device.usb_serial) || is(device.port) ||
         (!device.node.empty() && device.node == selector) ||
         (!device.plug.empty() && selector == plug_selector(device.plug));
}

std::string device_named_in_environment() {
  const char* named = std::getenv("QUORVEL_DEVICE");
  // Building a std::string from the null that an unset variable gives would be undefined.
  return named != nullptr ? std::string(named) : std::string();
}

std::string plug_selector(const std::string& plug) {
  // Plug "1:5" gives "plug 1:5", which names_device() compares with case respected.
  return plug.empty() ? std::string() : kPlugSelectorHead + plug;
}

bool is_plug_selector(const std::string& selector) {
  // Searching back from position 0 can match only at the start.
  return selector.rfind(kPlugSelectorHead, 0) == 0;
}

std::vector<ListedDevice> devices_named(const std::string& selector,
                                        const std::vector<ListedDevice>& devices) {
  std::vector<ListedDevice> named;
  for (const ListedDevice& d : devices) {
    if (names_device(selector, d)) named.push_back(d);
  }
  return named;
}

std::string ambiguity(const std::string& selector, const std::vector<ListedDevice>& devices) {
  const std::vector<ListedDevice> named = devices_named(selector, devices);
  // An empty selector matches every device, so two listed devices already count as ambiguous.
  if (named.size() < 2) return std::string();
  std::string nodes;
  for (const ListedDevice& d : named) {
    nodes += (nodes.empty() ? "" : ", ") + (d.node.empty() ? d.interface_path : d.node);
  }
  return "\"" + selector + "\" names " + std::to_string(named.size()) + " devices (" + nodes +
         "); choose one by its node or interface path";
}

}  // namespace qv::usb
