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

// What the program says before, or instead of, opening its window: its help,
// its version, a mistake on its command line, a failure to start. A program
// with a console writes it there (errors to standard error); a Windows GUI
// program has none to show it, so there it is a message box (information or
// error icon, captioned with the program's name), written to any console
// attached as well. Returns once the user has read it.
enum class ProgramMessage { kInformation, kError };
void ShowProgramMessage(const std::string& text, ProgramMessage kind);

}  // namespace qv::fw
