// The Win32 pieces behind a framework dialog, for the backend's own parts and
// for tests that drive the real window. The program itself never needs them.
#pragma once

// Before the framework headers: it clears the Windows macros that share
// their names.
#include "framework/win32/windows_api.h"
// Then the rest.
#include <functional>
#include <vector>

#include "framework/dialog.h"
#include "framework/dialog_template.h"

namespace qv::fw::win32 {

// The dialog's window; nullptr before Create() or DoModal() and after it closed.
HWND dialog_hwnd(const CDialog& dialog);
// The control with `id`; nullptr when there is none.
HWND control_hwnd(const CDialog& dialog, int id);

// The dialog template in the dialog manager's in-memory form (DLGTEMPLATEEX
// and its items), built from the table every backend shares. The window is
// left hidden (WS_VISIBLE dropped) so it can be centred before it shows.
std::vector<unsigned char> build_dialog_template(const DialogTemplate& dialog);

// Window and control styles of the table's entries, as the dialog manager
// takes them.
DWORD dialog_window_style(const DialogTemplate& dialog);
DWORD dialog_extended_style(const DialogTemplate& dialog);
DWORD control_window_style(const ControlTemplate& control);

// Gives each edit of the dialog made from `t` the text of the label beside
// it as its accessible name; returns how many were named (0 where the
// system has no annotation service). clear_edit_names takes them back, for
// the window's end.
int name_edits_after_labels(HWND dialog, const DialogTemplate& t);
void clear_edit_names(HWND dialog, const DialogTemplate& t);

// Records the calling thread as the one that runs the user interface (the
// entry point does this; tests that build windows without it call it).
void set_ui_thread();

}  // namespace qv::fw::win32
