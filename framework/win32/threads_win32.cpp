// Worker threads on Windows. A worker that ends posts (never sends) a note to
// a message-only window of the user-interface thread, which then joins it:
// the join takes no time, and the user-interface thread never waits for a
// worker that might be waiting for it.
// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/threads.h"

namespace qv::fw {
namespace {

constexpr UINT kThreadEnded = WM_APP + 0x51;
constexpr char kNotifyClass[] = "QuorvelFrameworkThreads";

std::atomic<DWORD> ui_thread_id{0};

struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, std::thread> threads;
  std::uint64_t next_token = 1;
  HWND notify_window = nullptr;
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
  // The worker has left its procedure; only its last instructions remain.
  if (finished.joinable()) finished.join();
  std::vector<std::function<void()>> listeners;
  for (const auto& entry : r.listeners) listeners.push_back(entry.second);
  for (const auto& listener : listeners) listener();
}

LRESULT CALLBACK notify_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kThreadEnded) {
    reap(static_cast<std::uint64_t>(lparam));
    return 0;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Made on the user-interface thread the first time a worker starts there.
HWND notify_window() {
  Registry& r = registry();
  if (r.notify_window != nullptr) return r.notify_window;
  if (!AfxIsUiThread()) return nullptr;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = notify_proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kNotifyClass;
  RegisterClassA(&window_class);  // a second registration fails harmlessly
  r.notify_window = CreateWindowExA(0, kNotifyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    window_class.hInstance, nullptr);
  return r.notify_window;
}

}  // namespace

bool AfxBeginThread(AFX_THREADPROC proc, void* param) {
  if (proc == nullptr) return false;
  Registry& r = registry();
  HWND notify = notify_window();
  if (notify == nullptr) return false;
  std::lock_guard<std::mutex> guard(r.lock);
  const std::uint64_t token = r.next_token++;
  try {
    r.threads.emplace(token, std::thread([proc, param, token, notify] {
                        proc(param);
                        PostMessageA(notify, kThreadEnded, 0, static_cast<LPARAM>(token));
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
  const DWORD ui = ui_thread_id.load(std::memory_order_acquire);
  return ui == 0 || ui == GetCurrentThreadId();
}

namespace win32 {

void set_ui_thread() { ui_thread_id.store(GetCurrentThreadId(), std::memory_order_release); }

int add_thread_end_listener(std::function<void()> listener) {
  Registry& r = registry();
  const int id = r.next_listener++;
  r.listeners.emplace(id, std::move(listener));
  return id;
}

void remove_thread_end_listener(int id) { registry().listeners.erase(id); }

}  // namespace win32
}  // namespace qv::fw
