#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/qt/thread_registry.h"
#include "framework/threads.h"

namespace qv::fw {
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

// On the user-interface thread: the worker has returned from its procedure,
// so the join takes no time and can never wait for this thread.
void reap(std::uint64_t token) {
  Registry& r = registry();
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.threads.find(token);
    if (it == r.threads.end()) return;
    finished = std::move(it->second);
    r.threads.erase(it);
  }
  if (finished.joinable()) finished.join();
  std::vector<std::function<void()>> listeners;
  for (const auto& entry : r.listeners) listeners.push_back(entry.second);
  for (const auto& listener : listeners) listener();
}

}  // namespace

bool AfxBeginThread(AFX_THREADPROC proc, void* param) {
  QCoreApplication* app = QCoreApplication::instance();
  if (proc == nullptr || app == nullptr) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const std::uint64_t token = r.next_token++;
  try {
    r.threads.emplace(token, std::thread([proc, param, token, app] {
                        proc(param);
                        // Never blocking: the user-interface thread may be
                        // waiting for this very thread to end.
                        QMetaObject::invokeMethod(
                            app, [token] { reap(token); }, Qt::QueuedConnection);
                      }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int AfxRunningThreadCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return static_cast<int>(r.threads.size());
}

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

namespace qt {

int add_thread_end_listener(std::function<void()> listener) {
  Registry& r = registry();
  const int id = r.next_listener++;
  r.listeners.emplace(id, std::move(listener));
  return id;
}

void remove_thread_end_listener(int id) { registry().listeners.erase(id); }

}  // namespace qt
}  // namespace qv::fw
