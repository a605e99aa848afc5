// The application object: one per process, constructed before the entry
// point runs; the entry point then hands control to its InitInstance.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::fw {

class CDialog;

class CWinAppEx {
 public:
  // `smart_update` mirrors the resource smart-update option of the original
  // framework; it changes nothing here.
  explicit CWinAppEx(bool smart_update = false);
  virtual ~CWinAppEx();
  CWinAppEx(const CWinAppEx&) = delete;
  CWinAppEx& operator=(const CWinAppEx&) = delete;

  // Runs the program; returning false ends the process without a message
  // loop of the application's own.
  virtual bool InitInstance();

  // Names the settings store. Kept only as a name: nothing is stored.
  void SetRegistryKey(const char* key) { m_strRegistryKey = key; }
  const std::string& RegistryKey() const { return m_strRegistryKey; }

  // The executable's file name without its extension; captions message boxes.
  const std::string& AppName() const;

  // The window that owns message boxes and file dialogs.
  CDialog* m_pMainWnd = nullptr;

 private:
  std::string m_strRegistryKey;
  mutable std::string m_strAppName;
};

// The one application object, or nullptr when none was constructed.
CWinAppEx* AfxGetApp();
// The application's main window, or nullptr.
CDialog* AfxGetMainWnd();

// The file name of the running executable without folder and extension.
std::string executable_base_name();

// How many of `args` from `index` on make one option of the user-interface
// toolkit itself (its name, and its value where one follows), which the
// program hands on to the entry point untouched; 0: args[index] is none.
std::size_t toolkit_option_words(const std::vector<std::string>& args, std::size_t index);
// A line for a usage text on the toolkit's own options; empty where there
// are none.
const char* toolkit_options_help();

// The entry point: sets up the user-interface toolkit, runs the application
// object's InitInstance and returns the process's exit code. Arguments meant
// for the toolkit are taken out of argv.
int AfxWinMain(int& argc, char** argv);

}  // namespace qv::fw
