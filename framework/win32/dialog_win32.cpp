// The dialog on Win32: a dialog-manager window made from the shared table's
// in-memory template, run by a loop of its own so every key-down passes
// PreTranslateMessage before IsDialogMessage sees it. Workers reach the
// window with sent messages, which run on the user-interface thread while
// the sender waits.
//
// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/dialog.h"
#include "framework/message_box.h"
#include "framework/threads.h"
#include "framework/worker_registry.h"

namespace qv::fw {

struct IconData {
  ::HICON handle;
};

namespace {

// A worker's call, run by the dialog's window procedure.
constexpr UINT kInvoke = WM_APP + 0x50;

struct Call {
  const std::function<void()>* fn;
  bool ran;
};

std::string window_text(HWND window) {
  if (window == nullptr) return std::string();
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  const int got = GetWindowTextA(window, text.data(), length + 1);
  return std::string(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

}  // namespace

struct CDialog::Impl {
  explicit Impl(CDialog* o) : owner(o) {}
  ~Impl() {
    if (listener != 0) workers::remove_end_listener(listener);
    if (hwnd != nullptr) DestroyWindow(hwnd);
  }

  static INT_PTR CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR handle(UINT message, WPARAM wparam, LPARAM lparam);
  void request_close();
  void finish(int code);
  void paint();
  // Offers a key-down to PreTranslateMessage; true when it is to be dropped.
  bool pre_translate(::MSG& message);

  CDialog* owner;
  std::vector<unsigned char> dialog_template;
  HWND hwnd = nullptr;
  int listener = 0;
  bool close_pending = false;
  std::atomic<bool> closed{true};  // read by IsClosed on any thread
  int result = IDCANCEL;
  ::HICON big_icon = nullptr;
  HDC paint_dc = nullptr;
  bool icon_background_erased = false;
  // The focus is on the dialog window itself until a control takes it.
  bool focus_parked = false;
};

INT_PTR CALLBACK CDialog::Impl::dialog_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  // Window messages carry pointers as integers; these are our own.
  Impl* impl = nullptr;
  if (message == WM_INITDIALOG) {
    impl = reinterpret_cast<Impl*>(lparam);  // NOLINT(performance-no-int-to-ptr)
    SetWindowLongPtrA(window, DWLP_USER, lparam);
    impl->hwnd = window;
  } else {
    impl = reinterpret_cast<Impl*>(  // NOLINT(performance-no-int-to-ptr)
        GetWindowLongPtrA(window, DWLP_USER));
  }
  if (impl == nullptr) return FALSE;
  return impl->handle(message, wparam, lparam);
}

INT_PTR CDialog::Impl::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      win32::name_edits_after_labels(hwnd, owner->Template());
      // TRUE: the dialog manager gives the focus to the first tab stop.
      return owner->OnInitDialog() ? TRUE : FALSE;
    case WM_DESTROY:
      // The controls are still there; their names go with them.
      win32::clear_edit_names(hwnd, owner->Template());
      return FALSE;
    case kInvoke: {
      auto* call = reinterpret_cast<Call*>(lparam);  // NOLINT(performance-no-int-to-ptr)
      if (!owner->IsClosing()) {
        (*call->fn)();
        call->ran = true;
      }
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      // The dialog manager's Enter and Escape commands: the dialog closes
      // only through its window's close command.
      if (id == IDOK || id == IDCANCEL) return TRUE;
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
        owner->OnCommand(id);
        return TRUE;
      }
      return FALSE;
    }
    case WM_SETFOCUS:
      // The dialog manager would hand the focus on to a control at once.
      return focus_parked ? TRUE : FALSE;
    case WM_KILLFOCUS:
      // A control took the focus (Tab, a click): it is no longer parked.
      // Focus leaving for another window (a message box) keeps it parked.
      if (focus_parked && wparam != 0 &&
          IsChild(hwnd, reinterpret_cast<HWND>(wparam))) {  // NOLINT(performance-no-int-to-ptr)
        focus_parked = false;
      }
      return FALSE;
    case WM_ACTIVATE:
      // Coming back (after a message box, from another program): the dialog
      // manager would restore the focus to a control; keep it parked.
      if (!focus_parked) return FALSE;
      if (LOWORD(wparam) != WA_INACTIVE) SetFocus(hwnd);
      return TRUE;
    case WM_CLOSE:
      request_close();
      return TRUE;
    case WM_PAINT:
      paint();
      return TRUE;
    case WM_DPICHANGED:
      // Moved to a monitor of another scale. In a per-monitor (v2) aware
      // process the dialog manager makes the template's font anew for that
      // scale, converts every control's dialog units again and moves the
      // window to the suggested rectangle; nothing here is sized in pixels,
      // so that is all it takes.
      return FALSE;
    case WM_QUERYDRAGICON:
      // One of the messages whose answer is the procedure's return value.
      return reinterpret_cast<INT_PTR>(big_icon);
    case WM_NCDESTROY:
      SetWindowLongPtrA(hwnd, DWLP_USER, 0);
      hwnd = nullptr;
      closed = true;
      return FALSE;
    default:
      return FALSE;
  }
}

void CDialog::Impl::request_close() {
  if (AfxRunningThreadCount() > 0) {
    // Workers still use the window: stop them, and close once the last one
    // has ended. Waiting for them here could wait for a worker that waits
    // for this thread.
    if (!close_pending) {
      close_pending = true;
      owner->m_bClosing.store(true, std::memory_order_release);
      owner->OnCloseWhileThreadsRun();
    }
    return;
  }
  owner->m_bClosing.store(true, std::memory_order_release);
  finish(IDCANCEL);
}

void CDialog::Impl::finish(int code) {
  result = code;
  closed = true;
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

void CDialog::Impl::paint() {
  PAINTSTRUCT ps;
  paint_dc = BeginPaint(hwnd, &ps);
  icon_background_erased = false;
  owner->OnPaint();
  paint_dc = nullptr;
  EndPaint(hwnd, &ps);
}

bool CDialog::Impl::pre_translate(::MSG& message) {
  if (message.message != WM_KEYDOWN || hwnd == nullptr) return false;
  if (message.hwnd != hwnd && !IsChild(hwnd, message.hwnd)) return false;
  // Keys go to the control that has them, or a child of it; the control is
  // the dialog's direct child on the way up.
  HWND control = message.hwnd;
  while (control != nullptr && control != hwnd && GetParent(control) != hwnd) {
    control = GetParent(control);
  }
  const int id = (control != nullptr && control != hwnd) ? GetDlgCtrlID(control) : 0;
  fw::MSG msg{id == static_cast<int>(0xFFFF) ? 0 : id, WM_KEYDOWN,
              static_cast<unsigned>(message.wParam)};
  if (owner->PreTranslateMessage(&msg)) return true;
  // A key code set to 0 passes on as a key nobody acts on.
  message.wParam = msg.wParam;
  return false;
}

CDialog::CDialog(const DialogTemplate& dialog_template, CDialog* parent)
    : m_pTemplate(&dialog_template), m_pParent(parent), m_pImpl(std::make_unique<Impl>(this)) {}

CDialog::~CDialog() = default;

bool CDialog::Create() {
  Impl& impl = *m_pImpl;
  if (impl.hwnd != nullptr) return true;
  if (AfxIsUiThread()) win32::set_ui_thread();
  impl.dialog_template = win32::build_dialog_template(*m_pTemplate);
  impl.closed = false;
  impl.close_pending = false;
  impl.result = IDCANCEL;
  m_bClosing.store(false, std::memory_order_release);
  if (impl.listener == 0) {
    impl.listener = workers::add_end_listener([&impl] {
      // The close refused while workers ran is carried out after the last.
      if (impl.close_pending && AfxRunningThreadCount() == 0 && impl.hwnd != nullptr) {
        PostMessageA(impl.hwnd, WM_CLOSE, 0, 0);
      }
    });
  }
  HWND parent = m_pParent != nullptr ? m_pParent->m_pImpl->hwnd : nullptr;
  const HWND window = CreateDialogIndirectParamA(
      GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(impl.dialog_template.data()),
      parent, &Impl::dialog_proc, reinterpret_cast<LPARAM>(&impl));
  if (window == nullptr) {
    impl.closed = true;
    impl.hwnd = nullptr;
    return false;
  }
  return true;
}

void CDialog::ShowWindow() {
  HWND window = m_pImpl->hwnd;
  if (window == nullptr) return;
  // The template places the window at 0, 0 without asking to be centred; the
  // framework centres it then: on the work area, or on the parent window.
  RECT area;
  HWND parent = m_pParent != nullptr ? m_pParent->m_pImpl->hwnd : nullptr;
  if (parent == nullptr || !GetWindowRect(parent, &area)) {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT frame;
  if (GetWindowRect(window, &frame)) {
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int x = area.left + (area.right - area.left - width) / 2;
    const int y = area.top + (area.bottom - area.top - height) / 2;
    SetWindowPos(window, nullptr, x > area.left ? x : area.left, y > area.top ? y : area.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
}

int CDialog::DoModal() {
  if (!Create()) return -1;
  ShowWindow();
  Impl& impl = *m_pImpl;
  ::MSG message;
  while (!impl.closed) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      // The quit belongs to the loop outside this one.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (impl.pre_translate(message)) continue;
    if (impl.focus_parked && message.message == WM_KEYDOWN && message.hwnd == impl.hwnd &&
        message.wParam == VK_TAB) {
      // Tab from the parked focus: on to the first (Shift: last) usable
      // control, as from any control.
      const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
      if (HWND next = ::GetNextDlgTabItem(impl.hwnd, nullptr, back ? TRUE : FALSE)) {
        SendMessageA(impl.hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
      }
      continue;
    }
    if (impl.hwnd == nullptr || !IsDialogMessageA(impl.hwnd, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (impl.hwnd != nullptr) impl.finish(impl.result);
  return impl.result;
}

void CDialog::Close() {
  HWND window = m_pImpl->hwnd;
  if (window == nullptr) return;
  if (AfxIsUiThread()) {
    SendMessageA(window, WM_CLOSE, 0, 0);
  } else {
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
}

bool CDialog::IsClosed() const { return m_pImpl->closed; }

bool CDialog::Invoke(const std::function<void()>& fn) {
  if (AfxIsUiThread()) {
    fn();
    return true;
  }
  HWND window = m_pImpl->hwnd;
  if (IsClosing() || window == nullptr) return false;
  // Sent, not posted: runs on the user-interface thread, also inside its
  // message boxes and file dialog, and returns once done. A window that has
  // gone fails the send, and `ran` stays false.
  Call call{&fn, false};
  SendMessageA(window, kInvoke, 0, reinterpret_cast<LPARAM>(&call));
  return call.ran;
}

int CDialog::GetFocusId() const {
  int id = 0;
  const Impl* impl = m_pImpl.get();
  const_cast<CDialog*>(this)->Invoke([impl, &id] {
    HWND focus = GetFocus();
    if (impl->hwnd != nullptr && focus != nullptr && IsChild(impl->hwnd, focus)) {
      const int found = GetDlgCtrlID(focus);
      id = found == static_cast<int>(0xFFFF) ? 0 : found;
    }
  });
  return id;
}

void CDialog::GotoDlgCtrl(int id) {
  Impl* impl = m_pImpl.get();
  Invoke([impl, id] {
    if (impl->hwnd == nullptr) return;
    if (HWND control = ::GetDlgItem(impl->hwnd, id)) {
      SendMessageA(impl->hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
  });
}

void CDialog::ParkFocus() {
  Impl* impl = m_pImpl.get();
  Invoke([impl] {
    if (impl->hwnd == nullptr) return;
    impl->focus_parked = true;
    // Windows would leave the focus nowhere when its control greys; the
    // dialog window itself takes no key that edits or presses anything.
    SetFocus(impl->hwnd);
  });
}

bool CDialog::IsFocusParked() const {
  bool parked = false;
  const Impl* impl = m_pImpl.get();
  const_cast<CDialog*>(this)->Invoke([impl, &parked] { parked = impl->focus_parked; });
  return parked;
}

int CDialog::GetNextDlgTabItem(int id) const {
  const DialogTemplate& t = *m_pTemplate;
  HWND window = m_pImpl->hwnd;
  if (window == nullptr || t.control_count == 0) return 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.control_count; ++i) {
    if (t.controls[i].id == id) start = i;
  }
  for (std::size_t step = 1; step <= t.control_count; ++step) {
    const ControlTemplate& c = t.controls[(start + step) % t.control_count];
    if (!(c.style & kStyleTabStop) || c.id == kStaticId) continue;
    HWND control = ::GetDlgItem(window, c.id);
    if (control != nullptr && IsWindowEnabled(control)) return c.id;
  }
  return 0;
}

void CDialog::SetIcon(HICON icon, bool big_icon) {
  if (icon == nullptr || m_pImpl->hwnd == nullptr) return;
  if (big_icon) m_pImpl->big_icon = icon->handle;
  SendMessageA(m_pImpl->hwnd, WM_SETICON, big_icon ? ICON_BIG : ICON_SMALL,
               reinterpret_cast<LPARAM>(icon->handle));
}

bool CDialog::IsIconic() const { return m_pImpl->hwnd != nullptr && ::IsIconic(m_pImpl->hwnd); }

PixelRect CDialog::GetClientRect() const {
  RECT r;
  if (m_pImpl->hwnd == nullptr || !::GetClientRect(m_pImpl->hwnd, &r)) return PixelRect{0, 0, 0, 0};
  return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void CDialog::DrawIcon(int x, int y, HICON icon) {
  Impl& impl = *m_pImpl;
  if (impl.paint_dc == nullptr || icon == nullptr) return;
  // A minimized window's icon is drawn over the background the window
  // erases for it first.
  if (!impl.icon_background_erased) {
    impl.icon_background_erased = true;
    SendMessageA(impl.hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(impl.paint_dc), 0);
  }
  ::DrawIcon(impl.paint_dc, x, y, icon->handle);
}

// BeginPaint has erased the background; the controls paint themselves.
void CDialog::OnPaint() {}

void Window::EnableWindow(bool enable) {
  if (m_pDialog == nullptr) return;
  const CDialog* d = m_pDialog;
  const int id = m_nID;
  m_pDialog->Invoke([d, id, enable] {
    if (HWND c = win32::control_hwnd(*d, id)) ::EnableWindow(c, enable ? TRUE : FALSE);
  });
}

bool Window::IsWindowEnabled() const {
  if (m_pDialog == nullptr) return false;
  const CDialog* d = m_pDialog;
  const int id = m_nID;
  bool enabled = false;
  m_pDialog->Invoke([d, id, &enabled] {
    HWND c = win32::control_hwnd(*d, id);
    enabled = c != nullptr && ::IsWindowEnabled(c);
  });
  return enabled;
}

void Window::SetWindowText(const std::string& text) {
  if (m_pDialog == nullptr) return;
  const CDialog* d = m_pDialog;
  const int id = m_nID;
  m_pDialog->Invoke([d, id, &text] {
    if (HWND c = win32::control_hwnd(*d, id)) ::SetWindowTextA(c, text.c_str());
  });
}

std::string Window::GetWindowText() const {
  if (m_pDialog == nullptr) return std::string();
  const CDialog* d = m_pDialog;
  const int id = m_nID;
  std::string text;
  m_pDialog->Invoke([d, id, &text] { text = window_text(win32::control_hwnd(*d, id)); });
  return text;
}

void Window::SetFocus() {
  if (m_pDialog != nullptr) m_pDialog->GotoDlgCtrl(m_nID);
}

HICON LoadIcon(int resource_id) {
  // Icons live as long as the process, as icons from resources do.
  static std::map<int, std::unique_ptr<IconData>> cache;
  auto it = cache.find(resource_id);
  if (it != cache.end()) return it->second.get();
  const ::HICON handle = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resource_id));
  if (handle == nullptr) return nullptr;
  return cache.emplace(resource_id, std::make_unique<IconData>(IconData{handle}))
      .first->second.get();
}

int SystemIconWidth() { return GetSystemMetrics(SM_CXICON); }

int SystemIconHeight() { return GetSystemMetrics(SM_CYICON); }

namespace win32 {

HWND dialog_hwnd(const CDialog& dialog) { return dialog.impl()->hwnd; }

HWND control_hwnd(const CDialog& dialog, int id) {
  HWND window = dialog.impl()->hwnd;
  return window != nullptr ? ::GetDlgItem(window, id) : nullptr;
}

}  // namespace win32
}  // namespace qv::fw
