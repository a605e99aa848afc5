// quorvel-cli.exe --service: the station's watch under the service manager.
// Its arguments come from the registry
// (HKLM\SYSTEM\CurrentControlSet\Services\QuorvelWatch\Parameters, value
// "Arguments") or else from quorvel-watch.txt beside the program; its lines go
// to the Event Log (source "Quorvel"); a stop or a shut-down from the
// service manager is the stop Ctrl-C gives, so every device still gets its
// line before the service reports itself stopped. (A log-off is nothing to
// a service: the console handler ignores it.)
#include "platform/service.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide_text.h"

namespace qv::os {
namespace {

constexpr wchar_t kServiceNameW[] = L"QuorvelWatch";
constexpr char kParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\QuorvelWatch\\Parameters";
constexpr char kArgumentsFile[] = "quorvel-watch.txt";
// How long the service manager is told a stop may take: the station's own
// limit (2 s) and some room.
constexpr DWORD kStopHintMs = 3000;
// How long the service waits, after a stop, for the program to wind down.
constexpr DWORD kWindDownMs = 4500;

SERVICE_STATUS_HANDLE status_handle = nullptr;
// Set by a stop from the service manager; the child inherits it.
HANDLE stop_event = nullptr;
SERVICE_STATUS status{};
int service_exit = 0;

void report(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  status.dwWaitHint = wait_hint;
  if (status_handle != nullptr) SetServiceStatus(status_handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, kStopHintMs);
      if (stop_event != nullptr) SetEvent(stop_event);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string program_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return {};
  std::wstring wide(path, length);
  wide.erase(wide.find_last_of(L'\\') + 1);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string folder(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, folder.data(), size, nullptr, nullptr);
  folder.resize(folder.size() - 1);
  return folder;
}

// The registry's arguments, else the file's: words separated by spaces (no
// quoting), as quorvel-watch.service takes them; in the file, lines
// starting with '#' are comments and NAME=VALUE lines set the environment
// (QUORVEL_DEVICE, QUORVEL_DEVICE_ROOT).
std::vector<std::string> configured_arguments() {
  char value[4096];
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kParametersKey, "Arguments", RRF_RT_REG_SZ, nullptr, value,
                   &size) == ERROR_SUCCESS) {
    return split_words(value);
  }
  std::wstring wide;
  win32::to_wide((program_folder() + kArgumentsFile).c_str(), wide);
  std::FILE* file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) return {};
  std::vector<std::string> words;
  char line[4096];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos && text.find(' ') > equals && text[0] != '-') {
      std::wstring name;
      std::wstring setting;
      win32::to_wide(text.substr(0, equals).c_str(), name);
      win32::to_wide(text.substr(equals + 1).c_str(), setting);
      SetEnvironmentVariableW(name.c_str(), setting.c_str());
      continue;
    }
    for (std::string& w : split_words(text)) words.push_back(std::move(w));
  }
  std::fclose(file);
  return words;
}

// The station's ledger, where neither the settings nor the command name
// one: %ProgramData%\Quorvel\ledger.jsonl, as quorvel-watch.service keeps
// its own under its state directory. The child takes it as QUORVEL_LEDGER.
void default_ledger(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    if (a == "--ledger" || a.rfind("--ledger=", 0) == 0) return;
  }
  if (GetEnvironmentVariableW(L"QUORVEL_LEDGER", nullptr, 0) != 0) return;
  // The system's own answer, not the environment's: a service's
  // environment may name another folder (Wine's says C:\users\Public).
  PWSTR data = nullptr;
  std::wstring folder = L"C:\\ProgramData";
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK) folder = data;
  CoTaskMemFree(data);
  folder += L"\\Quorvel";
  CreateDirectoryW(folder.c_str(), nullptr);  // there already, or the ledger's open says why
  SetEnvironmentVariableW(L"QUORVEL_LEDGER", (folder + L"\\ledger.jsonl").c_str());
}

// The station's command runs as a child process whose standard output and
// error are pipes: a service starts with no standard handles, and the C
// runtime then ties its streams to nothing it lets anyone replace. Each
// pipe's lines go to the Event Log (output as information, errors as
// warnings), and a stop reaches the child through an event it inherits
// (QUORVEL_STOP_HANDLE, taken by StopSignals as a Ctrl-C).
class EventLog {
 public:
  EventLog() : source_(RegisterEventSourceA(nullptr, kEventSource)) {}
  ~EventLog() {
    if (source_ != nullptr) DeregisterEventSource(source_);
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void line(const std::string& text, WORD type) const {
    if (source_ == nullptr) return;
    std::wstring wide;
    if (!win32::to_wide(text.c_str(), wide)) wide = L"(a line not in UTF-8)";
    const wchar_t* strings[1] = {wide.c_str()};
    ReportEventW(source_, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  }

  // Hands each line read from `pipe` to the log until the pipe ends.
  void forward(HANDLE pipe, WORD type) const {
    std::string pending;
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got != 0) {
      pending.append(chunk, got);
      std::size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line(text, type);
      }
    }
    if (!pending.empty()) line(pending, type);
    CloseHandle(pipe);
  }

 private:
  HANDLE source_;
};

std::wstring program_path() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return {};
  return std::wstring(path, length);
}

// Runs quorvel-cli.exe with `arguments`, its lines to `log`, until it ends;
// its exit status, or -1 when it could not start.
int run_child(const std::vector<std::string>& arguments, const EventLog& log) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) return -1;
  if (!CreatePipe(&err_read, &err_write, &inherited, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return -1;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(stop_event, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetEnvironmentVariableW(L"QUORVEL_STOP_HANDLE",
                          std::to_wstring(reinterpret_cast<std::uintptr_t>(stop_event)).c_str());

  const std::wstring program = program_path();
  std::wstring command = L"\"" + program + L"\"";
  for (const std::string& a : arguments) {
    std::wstring wide;
    win32::to_wide(a.c_str(), wide);
    command += L" \"" + wide + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return -1;
  }
  CloseHandle(child.hThread);
  std::thread out([&log, out_read] { log.forward(out_read, EVENTLOG_INFORMATION_TYPE); });
  std::thread err([&log, err_read] { log.forward(err_read, EVENTLOG_WARNING_TYPE); });
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  out.join();
  err.join();
  return static_cast<int>(code);
}

void WINAPI service_main(DWORD /*argc*/, LPWSTR* /*argv*/) {
  status_handle = RegisterServiceCtrlHandlerExW(kServiceNameW, on_control, nullptr);
  if (status_handle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, kStopHintMs);
  const EventLog log;
  const std::vector<std::string> arguments = configured_arguments();
  report(SERVICE_RUNNING);
  if (arguments.empty()) {
    log.line(std::string("QuorvelWatch: no command configured (") + kArgumentsFile +
                 " beside the program, or the registry's Parameters\\Arguments)",
             EVENTLOG_ERROR_TYPE);
    service_exit = 2;
  } else {
    std::string command;
    for (const std::string& a : arguments) command += " " + a;
    default_ledger(arguments);
    log.line("QuorvelWatch: started: quorvel-cli" + command, EVENTLOG_INFORMATION_TYPE);
    service_exit = run_child(arguments, log);
    if (service_exit < 0) {
      log.line("QuorvelWatch: quorvel-cli.exe did not start (system error " +
                   std::to_string(GetLastError()) + ")",
               EVENTLOG_ERROR_TYPE);
      service_exit = 1;
    } else {
      log.line("QuorvelWatch: stopped (exit status " + std::to_string(service_exit) + ")",
               EVENTLOG_INFORMATION_TYPE);
    }
  }
  report(SERVICE_STOPPED, static_cast<DWORD>(service_exit));
}

}  // namespace

int run_as_service() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[sizeof kServiceNameW / sizeof kServiceNameW[0]];
  std::copy(std::begin(kServiceNameW), std::end(kServiceNameW), name);
  const SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr,
                 "quorvel-cli: --service is for the service manager (system error %lu); "
                 "see README.txt\n",
                 GetLastError());
    return 2;
  }
  return service_exit;
}

}  // namespace qv::os
