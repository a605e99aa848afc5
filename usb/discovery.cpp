#include "usb/discovery.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/unique_handle.h"
#include "trace/debug_trace.h"
#include "usb/thread_binding.h"

namespace qv::usb {
namespace {

// Enumeration that keeps failing for other reasons than the end of the list
// (a broken driver stack) must not spin forever.
constexpr int kMaxConsecutiveEnumFailures = 16;

bool has_wanted_prefix(const char* path) {
  for (std::size_t i = 0; i < kWantedPathPrefixLength; ++i) {
    if (path[i] == '\0' || os::ascii_lower(path[i]) != os::ascii_lower(kWantedPathPrefix[i]))
      return false;
  }
  return true;
}

std::string& selector_storage() {
  static std::string selector;
  return selector;
}

// True when the interface is the one the selector names (always, with none).
bool is_selected_interface(const std::string& interface_path, const std::string& selector) {
  return selector.empty() || names_device(selector, describe_interface(interface_path));
}

// Whether a walk writes the trace lines of a request or none.
enum class Tracing { kQuiet, kTraced };

// What a walk does with one enumerated interface: false ends the walk.
using InterfaceVisitor =
    std::function<bool(os::Handle set, std::uint32_t index, const os::DeviceInterfaceData&)>;

// The one walk over the printer interface class: calls `visit` with each
// enumerated interface, in the platform's order, until it returns false or
// the list ends. Traced, it says why it stopped when that was not `visit`.
void walk_interfaces(Tracing tracing, const InterfaceVisitor& visit) {
  const bool traced = tracing == Tracing::kTraced;
  os::Backend& sys = os::backend();
  const os::UniqueDeviceInfoSet owned(
      sys.get_class_devs(kPrinterInterfaceClass, os::kDigcfPresent | os::kDigcfDeviceInterface));
  if (!owned.valid()) {
    if (traced) {
      const os::ErrorCode code = sys.last_error();
      debug_trace("SetupDiGetClassDevs() Fail !!!, GetLastError()=%s",
                  last_error_text(code).c_str());
    }
    return;
  }
  const os::Handle set = owned.get();
  int consecutive_failures = 0;
  for (std::uint32_t index = 0;; ++index) {
    os::DeviceInterfaceData data;
    if (sys.enum_device_interfaces(set, kPrinterInterfaceClass, index, &data)) {
      consecutive_failures = 0;
      if (!visit(set, index, data)) return;
      continue;
    }
    const os::ErrorCode code = sys.last_error();
    if (code == os::kErrorNoMoreItems) {
      if (traced) debug_trace("------- ERROR_NO_MORE_ITEMS --------");
      return;
    }
    if (++consecutive_failures >= kMaxConsecutiveEnumFailures) {
      if (traced) {
        debug_trace("SetupDiEnumDeviceInterfaces() Fail !!!, GetLastError()=%s",
                    last_error_text(code).c_str());
      }
      return;
    }
  }
}

// The path of one enumerated interface, through the detail call's size
// protocol; false when the platform gives none.
bool path_of_interface(os::Handle set, const os::DeviceInterfaceData& data, std::string* path) {
  os::Backend& sys = os::backend();
  std::uint32_t required = 0;
  sys.get_device_interface_detail(set, &data, nullptr, 0, &required);
  if (required < sizeof(os::DeviceInterfaceDetail)) return false;
  // The detail is a fixed part followed by the path; allocate it as raw bytes.
  std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[required]);
  if (!storage) return false;
  auto* detail = reinterpret_cast<os::DeviceInterfaceDetail*>(storage.get());
  detail->size = sizeof(os::DeviceInterfaceDetail);
  if (!sys.get_device_interface_detail(set, &data, detail, required, nullptr)) return false;
  // The path the platform gave may lack its terminator in a short buffer.
  const std::size_t capacity = required - offsetof(os::DeviceInterfaceDetail, device_path);
  path->assign(detail->device_path, strnlen(detail->device_path, capacity));
  return true;
}

// Calls `visit` with each present interface path of the printer class until
// it returns false; quietly, for the questions asked outside a request.
void visit_interface_paths(const std::function<bool(const std::string&)>& visit) {
  walk_interfaces(Tracing::kQuiet,
                  [&visit](os::Handle set, std::uint32_t, const os::DeviceInterfaceData& data) {
                    std::string path;
                    return !path_of_interface(set, data, &path) || visit(path);
                  });
}

}  // namespace

Failure discovery_failure(const DiscoveryOutcome& outcome) {
  if (outcome.selected && outcome.open_error != 0) {
    return {Failure::Where::kNotOpened, outcome.open_error};
  }
  if (outcome.matched && !outcome.selected) return {Failure::Where::kNotChosen, 0};
  return {Failure::Where::kNoDevice, 0};
}

void set_device_selector(const std::string& selector) { selector_storage() = selector; }

const std::string& device_selector() {
  if (const ThreadBinding* own = thread_binding()) return *own->selector;
  return selector_storage();
}

std::string id_of_interface(const std::string& interface_path) {
  // \\?\usb#vid_0525&pid_a701#ID#{class}: between the second and third '#'.
  const std::size_t first = interface_path.find('#');
  if (first == std::string::npos) return std::string();
  const std::size_t second = interface_path.find('#', first + 1);
  if (second == std::string::npos) return std::string();
  const std::size_t third = interface_path.find('#', second + 1);
  if (third == std::string::npos) return std::string();
  return interface_path.substr(second + 1, third - second - 1);
}

os::Handle OpenMatchingInterface(os::Handle device_info_set,
                                 const os::DeviceInterfaceData& interface_data, char* dev_name,
                                 DiscoveryOutcome* outcome) {
  DiscoveryOutcome unused;
  DiscoveryOutcome& seen = outcome != nullptr ? *outcome : unused;
  std::string path;
  if (!path_of_interface(device_info_set, interface_data, &path)) return os::kInvalidHandle;
  const std::size_t path_length = path.size();
  const std::size_t copied = path_length < kPathBufferSize ? path_length : kPathBufferSize - 1;
  std::memcpy(dev_name, path.data(), copied);
  dev_name[copied] = '\0';
  debug_trace("devName=%s", dev_name);

  if (path_length > kMaxInterfacePathLength) {
    // No room left for the pipe name: this interface cannot be used.
    debug_trace("devName is %d characters long, more than %d !!!", static_cast<int>(path_length),
                static_cast<int>(kMaxInterfacePathLength));
    return os::kInvalidHandle;
  }

  if (has_wanted_prefix(dev_name) && !is_selected_interface(dev_name, device_selector())) {
    // Another device of the same kind; the user chose a different one.
    seen.matched = true;
    debug_trace("Fail to open %s\n", dev_name);
    return os::kInvalidHandle;
  }
  if (has_wanted_prefix(dev_name)) {
    seen.matched = true;
    seen.selected = true;
    os::Backend& sys = os::backend();
    os::Handle h = sys.create_file(dev_name, os::kGenericRead | os::kGenericWrite,
                                   os::kShareRead | os::kShareWrite, os::kOpenExisting, 0);
    if (os::is_valid(h)) {
      debug_trace("Success to open %s\n", dev_name);
    } else {
      seen.open_error = sys.last_error();
      debug_trace("Fail to open %s\n", dev_name);
    }
    return h;
  }
  debug_trace("Fail to open %s\n", dev_name);
  return os::kInvalidHandle;
}

os::Handle OpenUsbDevice(char* out_name_buf, DiscoveryOutcome* outcome) {
  if (outcome != nullptr) *outcome = DiscoveryOutcome{};
  os::Handle found = os::kInvalidHandle;
  walk_interfaces(Tracing::kTraced,
                  [&](os::Handle set, std::uint32_t index, const os::DeviceInterfaceData& data) {
                    found = OpenMatchingInterface(set, data, out_name_buf, outcome);
                    if (!os::is_valid(found)) return true;
                    // The list's capacity as the Windows design grew it: 8, doubled whenever
                    // the index reached it.
                    std::uint64_t capacity = 8;
                    while (capacity <= index) capacity *= 2;
                    debug_trace("%d/%d, outNameBuf=%s", static_cast<int>(index),
                                static_cast<int>(capacity), out_name_buf);
                    return false;
                  });
  return found;
}

bool device_present() {
  bool present = false;
  visit_interface_paths([&present](const std::string& path) {
    present = has_wanted_prefix(path.c_str()) && is_selected_interface(path, device_selector());
    return !present;
  });
  return present;
}

std::optional<ListedDevice> first_selected_device() {
  std::optional<ListedDevice> first;
  visit_interface_paths([&first](const std::string& path) {
    if (has_wanted_prefix(path.c_str()) && is_selected_interface(path, device_selector())) {
      first = describe_interface(path);
    }
    return !first;
  });
  return first;
}

ListedDevice describe_interface(const std::string& interface_path) {
  os::Backend& sys = os::backend();
  os::InterfaceOrigin origin = sys.interface_origin(interface_path.c_str());
  std::string id = id_of_interface(interface_path);
  // Where the system reports no port (Windows), the instance id is where
  // the device is: the one name it keeps whatever its twins do.
  std::string port = origin.port.empty() ? id : std::move(origin.port);
  return {interface_path,
          std::move(id),
          sys.interface_location(interface_path.c_str()),
          std::move(origin.serial),
          std::move(origin.plug),
          std::move(port)};
}

std::vector<ListedDevice> list_devices() {
  std::vector<ListedDevice> devices;
  visit_interface_paths([&devices](const std::string& path) {
    // Not another kind of printer.
    if (has_wanted_prefix(path.c_str())) devices.push_back(describe_interface(path));
    return true;
  });
  return devices;
}

bool GetUsbDeviceFileName(char* out_name_buf, DiscoveryOutcome* outcome) {
  debug_trace(">> GetUsbDeviceFileName()\n");
  // Only a presence test: the handle is closed again at once.
  const os::UniqueHandle h(OpenUsbDevice(out_name_buf, outcome));
  if (!h.valid()) {
    debug_trace("OpenUsbDevice() Fail !!!");
    return false;
  }
  return true;
}

}  // namespace qv::usb
