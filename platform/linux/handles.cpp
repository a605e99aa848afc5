/*
 * Maps handle numbers to slots in a vector of shared pointers under one mutex, handing out copies
 * so callers use objects after the lock is gone.
 */
#include "platform/linux/handles.h"

#include <new>

namespace qv::os::linux_impl {

Handle HandleTable::insert(std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    std::size_t slot;
    if (!free_slots_.empty()) {
      slot = free_slots_.front();
      free_slots_.pop_front();
    } else {
      slot = slots_.size();
      slots_.emplace_back();
    }
    slots_[slot] = std::move(object);
    return (static_cast<Handle>(slot) + 1) * kStep;
  } catch (const std::bad_alloc&) {
    return kNoHandle;
  }
}

std::shared_ptr<Object> HandleTable::find(Handle handle) const {
  if (!is_valid(handle) || handle % kStep != 0) return nullptr;
  // Undoes insert's arithmetic: handle 12 gives 12 / 4 - 1 = slot 2.
  const std::size_t slot = handle / kStep - 1;
  std::lock_guard<std::mutex> lock(mutex_);
  return slot < slots_.size() ? slots_[slot] : nullptr;
}

std::shared_ptr<Object> HandleTable::remove(Handle handle) {
  if (!is_valid(handle) || handle % kStep != 0) return nullptr;
  const std::size_t slot = handle / kStep - 1;
  std::lock_guard<std::mutex> lock(mutex_);
  // A second remove of the same handle stops here, so a slot is never queued twice and given to
  // two objects.
  if (slot >= slots_.size() || slots_[slot] == nullptr) return nullptr;
  std::shared_ptr<Object> object = std::move(slots_[slot]);
  slots_[slot] = nullptr;
  try {
    free_slots_.push_back(slot);
  } catch (const std::bad_alloc&) {
    // The slot simply stays unused.
  }
  // The caller gets the table's reference, so no object's destructor runs under mutex_.
  return object;
}

HandleTable& handle_table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive exit
  return *table;
}

}  // namespace qv::os::linux_impl
