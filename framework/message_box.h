// The plain message box: text, an OK button and the warning icon, captioned
// with the application's name, owned by the main window and modal to it.
#pragma once

#include <string>

namespace qv::fw {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Returns IDOK once the user dismissed the box. From a worker thread the box
// runs on the user-interface thread while the worker waits. Returns 0 without
// showing anything when the main window is closing.
int AfxMessageBox(const std::string& text);

}  // namespace qv::fw
