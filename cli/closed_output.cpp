#include "cli/closed_output.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace qv::cli {
namespace {

std::mutex g_mutex;
std::function<void()> g_stop;
std::atomic<bool> g_closed{false};

}  // namespace

void on_output_closed(std::function<void()> stop) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_stop = std::move(stop);
}

void check_output_error(int error) {
  if (error != EPIPE || g_closed.exchange(true)) return;
  // Called under the lock, so that once on_output_closed() has replaced it
  // no call of the old stop is still under way (its objects may be gone).
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (g_stop) g_stop();
}

void check_output(std::FILE* out) {
  const int error = errno;
  if (std::ferror(out) != 0) check_output_error(error);
}

bool output_closed() { return g_closed.load(); }

}  // namespace qv::cli
