// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <cstdio>
#include <string>

#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/message_box.h"
#include "framework/threads.h"

namespace qv::fw {

int AfxMessageBox(const std::string& text) {
  CDialog* owner = AfxGetMainWnd();
  const CWinAppEx* app = AfxGetApp();
  const std::string caption = app != nullptr ? app->AppName() : executable_base_name();
  int result = 0;
  // A plain OK box carries the warning icon. Owned by the main window, which
  // cannot be used until the box is gone.
  auto show = [owner, &caption, &text, &result] {
    HWND parent = owner != nullptr ? win32::dialog_hwnd(*owner) : nullptr;
    result = MessageBoxA(parent, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
  };
  if (owner != nullptr) {
    // From a worker: runs on the user-interface thread while the worker
    // waits; nothing is shown once the window is closing.
    owner->Invoke(show);
  } else {
    // With no window to own it, the box runs its own loop on any thread.
    show();
  }
  return result == IDOK ? IDOK : 0;
}

void ShowProgramMessage(const std::string& text, ProgramMessage kind) {
  // Started from a console, the text is there too (and in a redirected
  // output); the box is what a user who double-clicked sees.
  std::FILE* stream = kind == ProgramMessage::kError ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  const std::string caption = executable_base_name();
  MessageBoxA(nullptr, shown.c_str(), caption.c_str(),
              MB_OK | MB_SETFOREGROUND |
                  (kind == ProgramMessage::kError ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace qv::fw
