// Move-only owners of the backend's handles, so whoever holds one releases
// it in one place, on every way out: a file, device or event handle
// (close_handle) or a device information set (destroy_device_info_list).
#pragma once

#include "platform/os.h"

namespace qv::os {

template <bool (Backend::*Release)(Handle)>
class BasicUniqueHandle {
 public:
  BasicUniqueHandle() = default;
  explicit BasicUniqueHandle(Handle h) : handle_(h) {}
  ~BasicUniqueHandle() { reset(); }
  BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.release()) {}
  BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  BasicUniqueHandle(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;

  Handle get() const { return handle_; }
  bool valid() const { return is_valid(handle_); }

  // Gives the handle up without releasing it.
  Handle release() {
    const Handle h = handle_;
    handle_ = kNoHandle;
    return h;
  }
  // Releases the handle held (through the backend in force) and takes `h`.
  void reset(Handle h = kNoHandle) {
    const Handle old = handle_;
    handle_ = h;
    if (is_valid(old)) (backend().*Release)(old);
  }

 private:
  Handle handle_ = kNoHandle;
};

using UniqueHandle = BasicUniqueHandle<&Backend::close_handle>;
using UniqueDeviceInfoSet = BasicUniqueHandle<&Backend::destroy_device_info_list>;

}  // namespace qv::os
