// Worker threads on Windows: a worker that ends posts its join to a
// message-only window of the user-interface thread.
// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <atomic>
#include <cstdint>

#include "framework/threads.h"
#include "framework/worker_registry.h"

namespace qv::fw {
namespace {

constexpr UINT kThreadEnded = WM_APP + 0x51;
constexpr char kNotifyClass[] = "QuorvelFrameworkThreads";

std::atomic<DWORD> ui_thread_id{0};

LRESULT CALLBACK notify_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kThreadEnded) {
    workers::ended(static_cast<std::uint64_t>(lparam));
    return 0;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Made on the user-interface thread the first time a worker starts there.
HWND notify_window() {
  static HWND window = nullptr;
  if (window != nullptr) return window;
  if (!AfxIsUiThread()) return nullptr;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = notify_proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kNotifyClass;
  RegisterClassA(&window_class);  // a second registration fails harmlessly
  window = CreateWindowExA(0, kNotifyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
  return window;
}

}  // namespace

bool AfxBeginThread(AFX_THREADPROC proc, void* param) {
  HWND notify = notify_window();
  if (notify == nullptr) return false;
  return workers::start(proc, param, [notify](std::uint64_t token) {
    PostMessageA(notify, kThreadEnded, 0, static_cast<LPARAM>(token));
  });
}

int AfxRunningThreadCount() { return workers::running(); }

bool AfxIsUiThread() {
  const DWORD ui = ui_thread_id.load(std::memory_order_acquire);
  return ui == 0 || ui == GetCurrentThreadId();
}

namespace win32 {

void set_ui_thread() { ui_thread_id.store(GetCurrentThreadId(), std::memory_order_release); }

}  // namespace win32
}  // namespace qv::fw
