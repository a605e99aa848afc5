/*
 * Keeps one binding pointer per thread; nested scopes each restore the pointer they replaced, so
 * they must end in reverse order.
 */
#include "usb/thread_binding.h"

namespace qv::usb {
namespace {

thread_local const ThreadBinding* t_binding = nullptr;

}  // namespace

const ThreadBinding* thread_binding() { return t_binding; }

ScopedThreadBinding::ScopedThreadBinding(const ThreadBinding& binding)
    : binding_(binding), outer_(t_binding) {
  t_binding = &binding_;
}

ScopedThreadBinding::~ScopedThreadBinding() { t_binding = outer_; }

}  // namespace qv::usb
