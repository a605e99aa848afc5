/*
 * Creates, sets and resets the events behind handles; each change of the flag happens under the
 * event's own mutex, and failures go to the thread's last error.
 */
#include "platform/linux/events.h"

#include <new>

#include "platform/linux/errors.h"

namespace qv::os::linux_impl {

void signal_event(Event& event, const PendingIo* completed) {
  std::lock_guard<std::mutex> lock(event.mutex);
  // The event may already carry a newer operation, which a late completion of an older one must
  // not remove.
  if (completed != nullptr && event.pending.get() == completed) event.pending.reset();
  event.signalled = true;
  event.changed.notify_all();
}

Handle create_event(bool manual_reset, bool initially_set) {
  try {
    const Handle handle =
        handle_table().insert(std::make_shared<Event>(manual_reset, initially_set));
    if (handle != kNoHandle) return handle;
  } catch (const std::bad_alloc&) {
  }
  fail(kErrorNotEnoughMemory);
  return kNoHandle;
}

bool set_event(Handle handle) {
  // The shared pointer keeps the event alive during the call even if its handle is closed
  // meanwhile.
  const std::shared_ptr<Event> event = handle_table().find_as<Event>(handle);
  if (event == nullptr) return fail(kErrorInvalidHandle);
  signal_event(*event);
  return true;
}

bool reset_event(Handle handle) {
  const std::shared_ptr<Event> event = handle_table().find_as<Event>(handle);
  if (event == nullptr) return fail(kErrorInvalidHandle);
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
  return true;
}

}  // namespace qv::os::linux_impl
