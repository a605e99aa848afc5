/*
 * Runs copies of the current executable in parallel with their output captured through pipes, and
 * writes data to temporary files. A run goes in phases: find the program's path, set the extra
 * variables, start every child, drain all pipes on threads, then collect exit codes and close the
 * handles. The order matters, because children inherit the environment as it stands when they are
 * created, and the readers must be running before anything waits for a child to end. Text is UTF-8
 * at the interface and UTF-16 towards the system, converted both ways here.
 */
#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::os {
namespace {

std::string error_text(const char* what) {
  return std::string(what) + ": system error " + std::to_string(GetLastError());
}

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminator is counted in the result. Empty text returns early because the conversion call
// rejects a length of zero.
std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds blanks or quotes, backslashes doubled only before a
// quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  line += L' ';
  // An empty argument also takes the quoted path and becomes "", otherwise it would vanish from
  // the child's argument list.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows their meaning. Before a quote, n of
    // them become 2n + 1: a\"b has one, so three are written and then the quote. Before anything
    // else they stay as they are.
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Returns once the last write end is closed, when ReadFile fails with a broken pipe.
void read_all(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

// A null process marks a child that never started; the later loops skip it.
struct Running {
  HANDLE process = nullptr;
  HANDLE out = nullptr;  // read ends
  HANDLE err = nullptr;
};

bool start(const std::wstring& program, ChildRun& child, Running& running) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Null until made, so the cleanup below closes only the pipes that exist.
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    child.err = error_text("cannot make a pipe");
    for (HANDLE h : {out_read, out_write, err_read, err_write}) {
      if (h != nullptr) CloseHandle(h);
    }
    return false;
  }
  // Only the write ends go to the child.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : child.args) append_argument(line, wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  // The path is given separately, so no search takes place. CreateProcessW may modify the command
  // line, hence the writable buffer.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  if (!started) child.err = error_text("cannot start");
  // The parent's copies must go, or the pipes would never reach their end and the readers would
  // wait forever.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return false;
  }
  CloseHandle(info.hThread);
  running.process = info.hProcess;
  running.out = out_read;
  running.err = err_read;
  return true;
}

}  // namespace

bool run_self_side_by_side(std::vector<ChildRun>& children,
                           const std::vector<std::string>& environment, std::string* error) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n == 0) {
      if (error != nullptr) *error = error_text("cannot tell this program's own path");
      return false;
    }
    // A truncated path returns the full buffer size, so only a smaller result is complete. The
    // buffer then doubles, from 260 to 520 and so on.
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  // The children inherit this process's environment, with these set.
  for (const std::string& variable : environment) {
    // Splits at the first '=', so A=B=C sets A to B=C. Entries without one are skipped.
    const std::size_t equals = variable.find('=');
    if (equals == std::string::npos) continue;
    SetEnvironmentVariableW(wide(variable.substr(0, equals)).c_str(),
                            wide(variable.substr(equals + 1)).c_str());
  }

  std::vector<Running> running(children.size());
  bool any = false;
  for (std::size_t i = 0; i < children.size(); ++i) {
    children[i].exit_code = -1;
    children[i].out.clear();
    children[i].err.clear();
    if (start(program, children[i], running[i])) any = true;
  }
  // A pipe is read to its end by a thread of its own, so no child ever
  // waits on a full pipe while another is being read.
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (running[i].process == nullptr) continue;
    readers.emplace_back(read_all, running[i].out, &children[i].out);
    readers.emplace_back(read_all, running[i].err, &children[i].err);
  }
  // Joining first is sound because the readers empty the pipes until the children's write ends
  // close; only then are exit codes fetched.
  for (std::thread& reader : readers) reader.join();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (running[i].process == nullptr) continue;
    WaitForSingleObject(running[i].process, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(running[i].process, &code))
      children[i].exit_code = static_cast<int>(code);
    CloseHandle(running[i].process);
    CloseHandle(running[i].out);
    CloseHandle(running[i].err);
  }
  // With no child started, the first one's reason stands for all. An empty list counts as success.
  if (!any && error != nullptr && !children.empty()) *error = children.front().err;
  return any || children.empty();
}

std::string write_private_temp_file(const std::string& data, std::string* error) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  // The user's own temporary folder; GetTempFileName makes the file new.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qvs", 0, path) == 0) {
    *error = error_text("cannot make a temporary file");
    return std::string();
  }
  // GetTempFileNameW has already created the file, so it is opened as existing. Share mode 0 keeps
  // others from opening it during the write.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = error_text("cannot open a temporary file");
    DeleteFileW(path);
    return std::string();
  }
  std::size_t done = 0;
  bool ok = true;
  // WriteFile may take less than asked, so the loop resumes at done. A write of zero bytes counts
  // as failure, which keeps the loop from spinning.
  while (ok && done < data.size()) {
    DWORD wrote = 0;
    ok = WriteFile(file, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                   nullptr) != 0 &&
         wrote > 0;
    done += wrote;
  }
  CloseHandle(file);
  if (!ok) {
    *error = error_text("cannot write a temporary file");
    DeleteFileW(path);
    return std::string();
  }
  return narrow(path);
}

// Expects the UTF-8 path that write_private_temp_file returned; the empty string it gives on
// failure is ignored.
void remove_temp_file(const std::string& path) {
  if (!path.empty()) DeleteFileW(wide(path).c_str());
}

}  // namespace qv::os
