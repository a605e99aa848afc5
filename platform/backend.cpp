#include <atomic>

#include "platform/os.h"

namespace qv::os {
namespace {
std::atomic<Backend*> installed{nullptr};
}  // namespace

Backend& backend() {
  Backend* b = installed.load(std::memory_order_acquire);
  return b != nullptr ? *b : native_backend();
}

ScopedBackend::ScopedBackend(Backend& replacement)
    : previous_(installed.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedBackend::~ScopedBackend() { installed.store(previous_, std::memory_order_release); }

}  // namespace qv::os
