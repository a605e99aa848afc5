// Events: manual- or auto-reset flags that threads wait on. An event may also
// carry the overlapped operation whose completion sets it, or the device that
// completes it; a wait on such an event drives that operation or device
// (there are no I/O threads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/handles.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

struct PendingIo;
class Event;

// What completes an event's transfer when somebody waits for it: a raw USB
// device, whose library hands out completions only to a thread that asks.
class EventDriver {
 public:
  virtual ~EventDriver() = default;
  // Moves the device's transfers on until `event` is set, stops being this
  // driver's, or `deadline` passes (when `bounded`); at least one look even
  // when the deadline has passed.
  virtual void drive_until_set(Event& event, bool bounded,
                               std::chrono::steady_clock::time_point deadline) = 0;
};

class Event : public Object {
 public:
  static constexpr Kind kKind = Kind::kEvent;
  Event(bool manual, bool initially_set)
      : Object(kKind), manual_reset(manual), signalled(initially_set) {}

  std::mutex mutex;
  // Notified when the event is set or gets an operation to drive.
  std::condition_variable changed;
  const bool manual_reset;
  bool signalled;
  std::shared_ptr<PendingIo> pending;
  // The device whose transfer sets the event, while that transfer is under
  // way.
  std::weak_ptr<EventDriver> driver;
};

// Sets the event and wakes its waiters; `completed` (if given) stops being
// the event's operation.
void signal_event(Event& event, const PendingIo* completed = nullptr);

Handle create_event(bool manual_reset, bool initially_set);
bool set_event(Handle handle);
bool reset_event(Handle handle);

}  // namespace qv::os::linux_impl
