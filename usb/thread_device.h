// A device of the calling thread's own. The transfer procedures find their
// channel and the device they take without being told: the process-wide
// channel and the device choice the command line set. While a ThreadDevice
// lives, the same procedures on its thread use its channel and find only the
// device it names instead, so one process can drive several devices at once,
// each channel still serving one request at a time. Threads without one
// (the dialog's workers) share the process-wide channel as before.
#pragma once

#include <string>

#include "usb/thread_binding.h"
#include "usb/usb_channel.h"

namespace qv::usb {

class ThreadDevice {
 public:
  // `selector` as set_device_selector() takes it; best an interface path,
  // which names exactly one device.
  explicit ThreadDevice(std::string selector);
  ThreadDevice(const ThreadDevice&) = delete;
  ThreadDevice& operator=(const ThreadDevice&) = delete;

  CUSB& channel() { return channel_; }
  const std::string& selector() const { return selector_; }

 private:
  // The channel closes its pipe and settles its transfers as it goes, after
  // the binding has let go of the thread.
  CUSB channel_;
  std::string selector_;
  ScopedThreadBinding binding_;  // last: binds the two above while they live
};

}  // namespace qv::usb
