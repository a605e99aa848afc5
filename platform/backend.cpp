#include <atomic>
#include <utility>

#include "platform/os.h"

namespace qv::os {
namespace {
std::atomic<Backend*> scoped{nullptr};
std::atomic<Backend*> installed{nullptr};
}  // namespace

Backend& backend() {
  if (Backend* b = scoped.load(std::memory_order_acquire)) return *b;
  if (Backend* b = installed.load(std::memory_order_acquire)) return *b;
  return native_backend();
}

Backend& native_backend() {
  static Backend* instance =
      make_native_backend(BackendSettings{}).release();  // outlives every thread
  return *instance;
}

void install_backend(std::unique_ptr<Backend> replacement) {
  // The one it replaces is left alive: a thread may still be using it.
  installed.store(replacement.release(), std::memory_order_release);
}

ScopedBackend::ScopedBackend(Backend& replacement)
    : previous_(scoped.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedBackend::~ScopedBackend() { scoped.store(previous_, std::memory_order_release); }

}  // namespace qv::os
