// pipe-feeder.exe: runs a program with a file's bytes on an anonymous pipe
// (CreatePipe) as its standard input, the pipe a Windows shell gives
// `type FILE | PROGRAM`. Under Wine neither stands in for it: a pipe from
// bash reaches the program as a Unix pipe, and Wine's `type` changes binary
// bytes on their way.
//
//   pipe-feeder.exe FILE PROGRAM [ARGS...]
//
// The pipe's write end closes once the file is written, or once the program
// stops reading (it takes only what it wants); standard output and error
// are the feeder's own. Exits with the program's status, 125 when it could
// not be run.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi builds on its types.
#include <shellapi.h>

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

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) {
    std::fprintf(stderr, "usage: pipe-feeder.exe FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("opening the file");

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (CreatePipe(&read_end, &write_end, &inherited, 0) == FALSE) return fail("CreatePipe");
  // Only the read end goes to the program: a write end it held too would
  // keep its input from ever ending.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == FALSE) {
    return fail("CreateProcessW");
  }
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
  CloseHandle(write_end);
  CloseHandle(file);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kNotRun;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LocalFree(argv);
  return static_cast<int>(status);
}
