// What the calling thread is bound to: a channel and a device selector of
// its own, in place of the process-wide ones. Low in usb/'s order, so that
// discovery and the channel read the binding without knowing who set it;
// usb::ThreadDevice (thread_device.h) is the one that sets it.
#pragma once

#include <string>

namespace qv::usb {

class CUSB;

struct ThreadBinding {
  CUSB* channel;
  const std::string* selector;
};

// The calling thread's binding, or null.
const ThreadBinding* thread_binding();

// Binds the calling thread for its lifetime, then restores the binding it
// stood in for. Lives and dies on one thread.
class ScopedThreadBinding {
 public:
  explicit ScopedThreadBinding(const ThreadBinding& binding);
  ~ScopedThreadBinding();
  ScopedThreadBinding(const ScopedThreadBinding&) = delete;
  ScopedThreadBinding& operator=(const ScopedThreadBinding&) = delete;

 private:
  ThreadBinding binding_;
  const ThreadBinding* outer_;
};

}  // namespace qv::usb
