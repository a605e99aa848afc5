// The Qt widgets behind a framework dialog, for tests and tools that drive or
// photograph the real window. The program itself never needs them.
#pragma once

#include <QWidget>

#include "framework/dialog.h"

namespace qv::fw::qt {

// The dialog's window; nullptr before Create() or DoModal().
QWidget* dialog_widget(const CDialog& dialog);
// The control with `id`; nullptr when there is none.
QWidget* control_widget(const CDialog& dialog, int id);
// The font the dialog's layout was computed from, and its base units.
BaseUnits dialog_base_units(const CDialog& dialog);
// Calls from worker threads waiting for the user-interface thread to take
// them up.
int queued_calls(const CDialog& dialog);

}  // namespace qv::fw::qt
