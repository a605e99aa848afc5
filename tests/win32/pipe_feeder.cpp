// pipe-feeder.exe: runs a program with a file on its standard input as a
// Windows shell gives it, where Wine's own ways do not: a pipe from bash
// reaches the program as a Unix pipe, Wine's `type` changes binary bytes
// on their way, and a file redirected from bash has no name to open again.
//
//   pipe-feeder.exe FILE PROGRAM [ARGS...]
//       the file's bytes on an anonymous pipe (CreatePipe), as
//       `type FILE | PROGRAM` gives them; its write end closes once the file
//       is written, or once the program stops reading (it takes only what it
//       wants)
//   pipe-feeder.exe --hold SIGN FILE PROGRAM [ARGS...]
//       the same, but the pipe stays open once the file is written (SIGN is
//       then made, an empty file), until the program ends; Ctrl+C on the
//       feeder stops the program as the Windows service stops its command
//       (an event it inherits, named by QUORVEL_STOP_HANDLE). Under Wine a
//       read of a Unix pipe cannot be cancelled, so a stop while a program
//       reads one is shown here on a Windows pipe
//   pipe-feeder.exe --file-at OFFSET FILE PROGRAM [ARGS...]
//       the file's own handle, read up to OFFSET already, as `PROGRAM < FILE`
//       gives it after a command before it in the same redirect read that far
//
// Standard output and error are the feeder's own. Exits with the program's
// status, 125 when it could not be run.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi builds on its types.
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kNotRun = 125;

// `arg` quoted as CommandLineToArgvW splits it back: backslashes count only
// before a quote.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

int fail(const char* what) {
  std::fprintf(stderr, "pipe-feeder: %s failed (error %lu)\n", what, GetLastError());
  return kNotRun;
}

// Runs argv[0] with `input` as standard input; its exit status.
int run_with_input(wchar_t** argv, int argc, HANDLE input, PROCESS_INFORMATION* process) {
  std::wstring command = quoted(argv[0]);
  for (int i = 1; i < argc; ++i) command += L" " + quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     process) == FALSE) {
    return fail("CreateProcessW");
  }
  return 0;
}

int wait_for(const PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kNotRun;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

// Set on Ctrl+C with --hold: the program's stop.
HANDLE g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD /*event*/) {
  SetEvent(g_stop);
  return TRUE;
}

// The program stops when g_stop is set.
bool give_stop() {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  g_stop = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return false;
  const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(g_stop));
  return SetEnvironmentVariableW(L"QUORVEL_STOP_HANDLE", value.c_str()) != FALSE &&
         SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
}

// `type FILE | PROGRAM`; with `sign`, the pipe held open after the file.
int feed_pipe(HANDLE file, wchar_t** program, int count, const wchar_t* sign) {
  if (sign != nullptr && !give_stop()) return fail("setting up the stop");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (CreatePipe(&read_end, &write_end, &inherited, 0) == FALSE) return fail("CreatePipe");
  // Only the read end goes to the program: a write end it held too would
  // keep its input from ever ending.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  if (run_with_input(program, count, read_end, &process) != 0) return kNotRun;
  CloseHandle(read_end);

  // A program that has read all it wants and ended fails the next write
  // (ERROR_NO_DATA or ERROR_BROKEN_PIPE): the feeding ends there.
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) != FALSE && got > 0) {
    DWORD put = 0;
    DWORD written = 0;
    while (put < got && WriteFile(write_end, block + put, got - put, &written, nullptr) != FALSE) {
      put += written;
    }
    if (put < got) break;
  }
  if (sign != nullptr) {
    const HANDLE made =
        CreateFileW(sign, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(write_end);
  return wait_for(process);
}

// `PROGRAM < FILE`, the file read up to `offset` before.
int give_file(HANDLE file, LONGLONG offset, wchar_t** program, int count) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) == FALSE) return fail("SetFilePointerEx");
  SetHandleInformation(file, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION process{};
  if (run_with_input(program, count, file, &process) != 0) return kNotRun;
  return wait_for(process);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int first = 1;
  LONGLONG offset = -1;
  const wchar_t* sign = nullptr;
  if (argv != nullptr && argc > 2 && std::wstring(argv[1]) == L"--file-at") {
    offset = _wtoi64(argv[2]);
    first = 3;
  } else if (argv != nullptr && argc > 2 && std::wstring(argv[1]) == L"--hold") {
    sign = argv[2];
    first = 3;
  }
  if (argv == nullptr || argc < first + 2) {
    std::fprintf(
        stderr, "usage: pipe-feeder.exe [--hold SIGN | --file-at OFFSET] FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const HANDLE file = CreateFileW(argv[first], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("opening the file");
  wchar_t** program = argv + first + 1;
  const int count = argc - first - 1;
  const int status =
      offset < 0 ? feed_pipe(file, program, count, sign) : give_file(file, offset, program, count);
  CloseHandle(file);
  LocalFree(argv);
  return status;
}
