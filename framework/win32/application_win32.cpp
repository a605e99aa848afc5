// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <string>
#include <vector>

#include "framework/application.h"

namespace qv::fw {

std::string executable_base_name() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Cut short: try again with room for a long path.
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
  std::string name(path.begin(), path.end());
  const std::string::size_type slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Windows' dialogs take no options from the command line.
std::size_t toolkit_option_words(const std::vector<std::string>& /*args*/, std::size_t /*index*/) {
  return 0;
}

const char* toolkit_options_help() { return ""; }

int AfxWinMain(int& /*argc*/, char** /*argv*/) {
  win32::set_ui_thread();
  // The Windows 95 control classes, which the dialog's controls are.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CWinAppEx* the_app = AfxGetApp();
  if (the_app == nullptr) return 1;
  if (!the_app->InitInstance()) return 0;
  // An application that keeps running after InitInstance gets a message loop.
  ::MSG message;
  BOOL got;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

}  // namespace qv::fw
