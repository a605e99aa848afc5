// The process-wide table behind every Handle: open files and devices, events
// and device information sets, all shared so a thread still working on an
// object keeps it alive while another thread closes its handle.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os.h"

namespace qv::os::linux_impl {

// Objects know their own shared_ptr (shared_from_this), so an operation under
// way can hold on to the object it runs on.
class Object : public std::enable_shared_from_this<Object> {
 public:
  // kStream: a file, device node or raw USB device (stream.h).
  enum class Kind { kStream, kEvent, kDeviceSet };

  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class HandleTable {
 public:
  // kNoHandle when the table cannot grow.
  Handle insert(std::shared_ptr<Object> object);
  std::shared_ptr<Object> find(Handle handle) const;
  // Takes the object out of the table; null when `handle` names nothing.
  std::shared_ptr<Object> remove(Handle handle);

  // The object as T (which names its kind as T::kKind), or null.
  template <class T>
  std::shared_ptr<T> find_as(Handle handle) const {
    std::shared_ptr<Object> object = find(handle);
    if (object == nullptr || object->kind() != T::kKind) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
  }

 private:
  // Handles are (slot + 1) * 4: never 0 or ~0, small, and a stray number that
  // is not a multiple of 4 is rejected without a lookup.
  static constexpr Handle kStep = 4;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Object>> slots_;
  // Freed slots are reused oldest first, so a handle closed a moment ago is
  // not at once handed out again for something else.
  std::deque<std::size_t> free_slots_;
};

HandleTable& handle_table();

}  // namespace qv::os::linux_impl
