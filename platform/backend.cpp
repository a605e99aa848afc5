#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
  // The ones it replaces stay alive, and reachable, for the process's
  // lifetime: a thread may still be using them.
  static std::mutex lock;
  static auto* kept = new std::vector<std::unique_ptr<Backend>>;
  std::lock_guard<std::mutex> guard(lock);
  kept->push_back(std::move(replacement));
  installed.store(kept->back().get(), std::memory_order_release);
}

ScopedBackend::ScopedBackend(Backend& replacement)
    : previous_(scoped.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedBackend::~ScopedBackend() { scoped.store(previous_, std::memory_order_release); }

}  // namespace qv::os
