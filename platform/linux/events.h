// Events: manual- or auto-reset flags that threads wait on. An event may also
// carry the overlapped operation whose completion sets it; a wait on such an
// event drives that operation (there are no I/O threads).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/handles.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

struct PendingIo;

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
};

// Sets the event and wakes its waiters; `completed` (if given) stops being
// the event's operation.
void signal_event(Event& event, const PendingIo* completed = nullptr);

Handle create_event(bool manual_reset, bool initially_set);
bool set_event(Handle handle);
bool reset_event(Handle handle);

}  // namespace qv::os::linux_impl
