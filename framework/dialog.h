// A modal dialog built from a dialog template. Its controls are reached by id.
//
// Threads: every operation of CDialog and Window runs on the user-interface
// thread. Called there, it runs directly; called from a worker thread, it is
// handed over to the user-interface thread and returns once done there (see
// Invoke), or does nothing once the window is closing or gone: a query then
// answers as for a missing control (0, false, an empty text or rectangle).
// Not handed over: Create and DoModal, which make the window and belong to
// the user-interface thread; DrawIcon, which runs inside OnPaint there; and
// IsClosing and IsClosed, which read a flag and answer on any thread at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/dialog_template.h"

namespace qv::fw {

// Keyboard messages as a dialog sees them before they are dispatched.
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned VK_TAB = 0x09;
inline constexpr unsigned VK_RETURN = 0x0D;
inline constexpr unsigned VK_ESCAPE = 0x1B;
inline constexpr unsigned VK_SPACE = 0x20;

struct MSG {
  int control_id;  // the control the key went to; 0 for the dialog itself
  unsigned message;
  unsigned wParam;  // the key code; set it to 0 to drop the key
};

// Icons come from the program's resources by id and live as long as the
// process.
struct IconData;
using HICON = const IconData*;
HICON LoadIcon(int resource_id);
// The size the system draws icons at.
int SystemIconWidth();
int SystemIconHeight();

class CDialog;

// A control of a dialog, by id. Holds no resource; a handle for an id the
// dialog does not have does nothing.
class Window {
 public:
  Window() = default;
  Window(CDialog* dialog, int id) : m_pDialog(dialog), m_nID(id) {}

  int GetDlgCtrlID() const { return m_nID; }
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetFocus();

 private:
  CDialog* m_pDialog = nullptr;
  int m_nID = 0;
};

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, bool save_and_validate)
      : m_pDlgWnd(dialog), m_bSaveAndValidate(save_and_validate) {}
  CDialog* m_pDlgWnd;
  bool m_bSaveAndValidate;  // true: controls to fields
};

// Plain text exchange between a control and a field, no validation.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);

class CDialog {
 public:
  // The template is the program's data and outlives the dialog.
  explicit CDialog(const DialogTemplate& dialog_template, CDialog* parent = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Creates the window, shows it centred on the screen and runs until it is
  // closed. Returns IDOK or IDCANCEL.
  int DoModal();
  // Creates the window and runs OnInitDialog without showing it or entering
  // a loop, for a caller that runs the loop itself. False when there is no
  // user-interface toolkit to create it with.
  bool Create();
  void ShowWindow();
  // Asks the window to close as its close command does (a request refused
  // while worker threads run is carried out once they have ended).
  void Close();
  bool IsClosing() const { return m_bClosing.load(std::memory_order_acquire); }
  // True once the window has closed (or was never opened).
  bool IsClosed() const;

  // true: the controls' texts into the fields; false: the other way.
  bool UpdateData(bool bSaveAndValidate = true);
  Window GetDlgItem(int id) { return Window(this, id); }
  // The id of the control holding the keyboard focus, or 0.
  int GetFocusId() const;
  void GotoDlgCtrl(int id);
  // The next enabled tab-stop control after `id` in tab order (wrapping), or 0.
  int GetNextDlgTabItem(int id) const;
  // Gives the keyboard focus to the dialog window itself, where no key edits
  // or presses anything; Tab still moves on to the first usable control.
  // It stays there (also across a message box) until a control takes it.
  void ParkFocus();
  // True while the focus is parked on the dialog itself.
  bool IsFocusParked() const;

  void SetIcon(HICON icon, bool big_icon);
  bool IsIconic() const;
  PixelRect GetClientRect() const;
  // Only while OnPaint runs.
  void DrawIcon(int x, int y, HICON icon);

  const DialogTemplate& Template() const { return *m_pTemplate; }

  // Runs `fn` on the user-interface thread and waits for it; directly when
  // already there. False, without running it, once the dialog is closing or
  // gone: a worker then carries on without touching the window. Calls from
  // workers run in the order they came, also while the user-interface thread
  // shows a message box for one of them.
  bool Invoke(const std::function<void()>& fn);

  struct Impl;
  Impl* impl() const { return m_pImpl.get(); }

 protected:
  // Fills the controls from the fields. Returning true lets the first enabled
  // tab-stop control take the focus.
  virtual bool OnInitDialog();
  // Sees every key-down for the dialog and its controls first; returns true
  // when it has handled the message itself.
  virtual bool PreTranslateMessage(MSG* pMsg);
  virtual void OnPaint();
  virtual void DoDataExchange(CDataExchange* pDX);
  // A click on a push button; returns true when handled.
  virtual bool OnCommand(int id);
  // The window is asked to close while worker threads run. Runs once, on the
  // user-interface thread, after IsClosing() turned true; the dialog should
  // make its workers end soon. The close happens once they have.
  virtual void OnCloseWhileThreadsRun();

 private:
  friend struct Impl;
  const DialogTemplate* m_pTemplate;
  CDialog* m_pParent;
  std::atomic<bool> m_bClosing{false};
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace qv::fw
