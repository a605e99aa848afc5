#include "sim/win32/simulated_backend.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/win32/keep_last_error.h"
#include "sim/win32/interface_list.h"
#include "sim/win32/windows_api.h"

namespace qv::sim {
namespace {

// The simulator's pipe may be between two clients for a moment after the
// presence test; the open waits this long for it rather than failing at once.
constexpr std::uint32_t kDevicePipeBusyWaitMs = 1000;
// How long one reading of the published list may take, connecting included.
constexpr std::uint32_t kInterfaceListTimeoutMs = 3000;

using os::win32::KeepLastError;

}  // namespace

// pipe_suffix_ copies pipe_name before real_ moves it away; this rests on the order in which the
// members are declared, not on the order written here.
SimulatedBackend::SimulatedBackend(std::string root, const os::Guid& interface_class,
                                   std::string pipe_name)
    : root_(std::move(root)),
      interface_class_(interface_class),
      pipe_suffix_("\\" + pipe_name),
      real_(os::make_native_backend({interface_class, std::move(pipe_name), "", {}})) {}

SimulatedBackend::~SimulatedBackend() = default;

bool SimulatedBackend::is_device_class(const os::Guid& interface_class) const {
  return std::memcmp(&interface_class, &interface_class_, sizeof interface_class) == 0;
}

std::string SimulatedBackend::pipe_for(const char* path) {
  // A walk names and opens the paths of the set it holds: the set's list
  // answers, as SetupAPI's snapshot does, instead of one more reading of the
  // published list per device (64 devices, 64 walks: thousands of readings).
  {
    std::lock_guard<std::mutex> lock(sets_mutex_);
    for (auto it = sets_.rbegin(); it != sets_.rend(); ++it) {
      std::string pipe = pipe_in(it->second->paths, path);
      if (!pipe.empty()) return pipe;
    }
  }
  std::vector<std::string> paths;
  if (!read_interface_list(root_, kInterfaceListTimeoutMs, paths)) return {};
  return pipe_in(paths, path);
}

std::string SimulatedBackend::pipe_in(const std::vector<std::string>& paths,
                                      const char* path) const {
  const std::string_view asked(path);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (os::equal_ignoring_case(asked, paths[i])) return simulated_pipe_name(root_, i);
    if (asked.size() == paths[i].size() + pipe_suffix_.size() &&
        os::equal_ignoring_case(asked.substr(0, paths[i].size()), paths[i]) &&
        os::equal_ignoring_case(asked.substr(paths[i].size()), pipe_suffix_)) {
      return simulated_pipe_name(root_, i);
    }
  }
  return {};
}

// An index past the end still returns true and leaves `path` untouched, so callers must compare it
// with `count`. The path is copied under the lock, as another thread may destroy the set right
// after.
bool SimulatedBackend::look_up(os::Handle set, std::size_t index, std::size_t& count,
                               std::string* path) {
  std::lock_guard<std::mutex> lock(sets_mutex_);
  const auto found = sets_.find(set);
  if (found == sets_.end()) return false;
  count = found->second->paths.size();
  if (path != nullptr && index < count) *path = found->second->paths[index];
  return true;
}

bool SimulatedBackend::owns(os::Handle set) {
  // Declared before the lock and so destroyed after it, which puts the unlocking under its
  // protection too.
  KeepLastError keep;  // a set of the real system's goes on with the error as it was
  std::lock_guard<std::mutex> lock(sets_mutex_);
  return sets_.count(set) != 0;
}

os::Handle SimulatedBackend::get_class_devs(const os::Guid& interface_class, std::uint32_t flags) {
  if (root_.empty() || !is_device_class(interface_class)) {
    return real_->get_class_devs(interface_class, flags);
  }
  auto set = std::unique_ptr<Set>(new (std::nothrow) Set);
  if (!set) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return os::kInvalidHandle;
  }
  // No publisher, or a broken list: the class simply has no devices present.
  read_interface_list(root_, kInterfaceListTimeoutMs, set->paths);
  // Moving the unique_ptr leaves the Set where it is, so the address taken here stays valid as its
  // key. The list was read before locking, so a slow publisher does not hold up threads using
  // other sets.
  const auto handle = reinterpret_cast<os::Handle>(set.get());
  {
    std::lock_guard<std::mutex> lock(sets_mutex_);
    sets_.emplace(handle, std::move(set));
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool SimulatedBackend::enum_device_interfaces(os::Handle set, const os::Guid& interface_class,
                                              std::uint32_t index, os::DeviceInterfaceData* data) {
  if (!owns(set)) return real_->enum_device_interfaces(set, interface_class, index, data);
  std::size_t count = 0;
  if (!look_up(set, index, count, nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);  // destroyed meanwhile by another thread
    return false;
  }
  if (data == nullptr || data->size != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  // A set holds interfaces of one class, so asking it for another class ends the enumeration just
  // as running past the last index does.
  if (!is_device_class(interface_class) || index >= count) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  data->class_guid = interface_class;
  data->flags = SPINT_ACTIVE;
  // Lets the detail request find the path again, as SetupAPI's own pointer does.
  data->reserved = static_cast<std::uintptr_t>(index) + 1;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SimulatedBackend::get_device_interface_detail(os::Handle set,
                                                   const os::DeviceInterfaceData* data,
                                                   os::DeviceInterfaceDetail* detail,
                                                   std::uint32_t detail_size,
                                                   std::uint32_t* required_size) {
  if (!owns(set)) {
    return real_->get_device_interface_detail(set, data, detail, detail_size, required_size);
  }
  std::size_t count = 0;
  std::string path;
  // A reserved value of 0 wraps to the largest index, for which look_up() copies no path. Null
  // data looks up index 0 instead; both are rejected below, before the path is used.
  const std::size_t index = data != nullptr ? data->reserved - 1 : 0;
  if (!look_up(set, index, count, &path)) {
    SetLastError(ERROR_INVALID_HANDLE);  // destroyed meanwhile by another thread
    return false;
  }
  if (data == nullptr || data->size != sizeof(SP_DEVICE_INTERFACE_DATA) || data->reserved == 0 ||
      data->reserved > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if ((detail == nullptr && detail_size != 0) ||
      (detail != nullptr && detail->size != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return false;
  }
  // The path starts after the 4-byte size field, so a path of 20 characters needs 4 + 20 + 1 = 25
  // bytes with its terminator.
  const std::size_t needed =
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1;
  if (needed > 0xffffffffu) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Set before the buffer is judged: a first call with a null detail and size 0 fails with
  // ERROR_INSUFFICIENT_BUFFER but learns the size to allocate.
  if (required_size != nullptr) *required_size = static_cast<std::uint32_t>(needed);
  if (detail == nullptr || detail_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(detail->device_path, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SimulatedBackend::destroy_device_info_list(os::Handle set) {
  // Outlives the block below, so the set is freed after the mutex is released.
  std::unique_ptr<Set> doomed;
  {
    KeepLastError keep;
    std::lock_guard<std::mutex> lock(sets_mutex_);
    const auto found = sets_.find(set);
    if (found != sets_.end()) {
      doomed = std::move(found->second);
      sets_.erase(found);
    }
  }
  if (!doomed) return real_->destroy_device_info_list(set);
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::string SimulatedBackend::interface_location(const char* interface_path) {
  // Covers the real backend's answer as well, so the caller's last error survives whichever way
  // the location is found.
  KeepLastError keep;
  if (interface_path != nullptr && !root_.empty()) {
    std::string pipe = pipe_for(interface_path);
    if (!pipe.empty()) return pipe;
  }
  return real_->interface_location(interface_path);
}

os::Handle SimulatedBackend::create_file(const char* path, std::uint32_t access,
                                         std::uint32_t share, std::uint32_t disposition,
                                         std::uint32_t flags) {
  // Only interface-shaped names can be simulated; ordinary files are not
  // worth a round trip to the publisher.
  if (path != nullptr && !root_.empty() && std::strncmp(path, "\\\\?\\", 4) == 0) {
    std::string pipe;
    {
      KeepLastError keep;  // a path the list does not hold opens as before
      pipe = pipe_for(path);
    }
    if (!pipe.empty()) {
      // Runs after `keep` has gone out of scope, so the error of a failed pipe open reaches the
      // caller.
      return open_pipe_client(pipe, access, share, disposition, flags, kDevicePipeBusyWaitMs);
    }
  }
  return real_->create_file(path, access, share, disposition, flags);
}

}  // namespace qv::sim
