/*
 * Keeps each started worker's thread object under a numeric token until the user-interface thread
 * has joined it. A worker runs its procedure, then posts its token; the backend brings that token
 * to ended(), which joins the thread and calls the listeners. The mutex covers the thread map and
 * the token counter, not the listeners.
 */
#include "framework/worker_registry.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qv::fw::workers {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, std::thread> threads;
  std::uint64_t next_token = 1;
  // Touched on the user-interface thread only.
  std::map<int, std::function<void()>> listeners;
  int next_listener = 1;

  ~Registry() {
    // A thread still running at exit must not take the process down with it.
    for (auto& entry : threads) {
      if (entry.second.joinable()) entry.second.detach();
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool start(AFX_THREADPROC proc, void* param, PostEnded post_ended) {
  if (proc == nullptr) return false;
  Registry& r = registry();
  // Held until the thread is in the map, so a worker that finishes at once cannot have its token
  // looked up too early.
  std::lock_guard<std::mutex> guard(r.lock);
  const std::uint64_t token = r.next_token++;
  try {
    r.threads.emplace(token, std::thread([proc, param, token, post = std::move(post_ended)] {
                        proc(param);
                        post(token);
                      }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ended(std::uint64_t token) {
  Registry& r = registry();
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.threads.find(token);
    if (it == r.threads.end()) return;
    // Moved out so the join runs without the lock; a listener calling running() no longer counts
    // this worker.
    finished = std::move(it->second);
    r.threads.erase(it);
  }
  // The worker has left its procedure; only its last instructions remain.
  if (finished.joinable()) finished.join();
  // Copied first, so a listener may add or remove listeners without upsetting the loop.
  std::vector<std::function<void()>> listeners;
  for (const auto& entry : r.listeners) listeners.push_back(entry.second);
  for (const auto& listener : listeners) listener();
}

int running() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return static_cast<int>(r.threads.size());
}

int add_end_listener(std::function<void()> listener) {
  Registry& r = registry();
  const int id = r.next_listener++;
  r.listeners.emplace(id, std::move(listener));
  return id;
}

void remove_end_listener(int id) { registry().listeners.erase(id); }

}  // namespace qv::fw::workers
