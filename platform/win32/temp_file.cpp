/*
 * Writes a block of bytes to a new file in the temporary folder and returns its path as UTF-8; the
 * caller then owns the file and passes that path back for deletion. An empty path means failure,
 * with the reason in `error`, and removal ignores it.
 */
#include "platform/temp_file.h"

#include <windows.h>

#include <string>

namespace qv::os {
namespace {

std::string error_text(const char* what) {
  return std::string(what) + ": system error " + std::to_string(GetLastError());
}

std::wstring wide(const std::string& text) {
  // The conversion call rejects a zero length, so empty text returns early.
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

}  // namespace

std::string write_private_temp_file(const std::string& data, std::string* error) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  // The user's own temporary folder; GetTempFileName makes the file new.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qvs", 0, path) == 0) {
    *error = error_text("cannot make a temporary file");
    return std::string();
  }
  // GetTempFileNameW has already created the file, so it is only reopened here, with no sharing
  // while it is written.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = error_text("cannot open a temporary file");
    // Comes after error_text, which reads the last error this call may replace.
    DeleteFileW(path);
    return std::string();
  }
  std::size_t done = 0;
  bool ok = true;
  // If 4 of 10 bytes are taken, the next round offers 6 from offset 4. Success with zero bytes
  // counts as failure, or the loop would never end.
  while (ok && done < data.size()) {
    DWORD wrote = 0;
    ok = WriteFile(file, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                   nullptr) != 0 &&
         wrote > 0;
    done += wrote;
  }
  // Closed first because the unshared handle would block DeleteFileW.
  CloseHandle(file);
  if (!ok) {
    *error = error_text("cannot write a temporary file");
    DeleteFileW(path);
    return std::string();
  }
  return narrow(path);
}

void remove_temp_file(const std::string& path) {
  if (!path.empty()) DeleteFileW(wide(path).c_str());
}

}  // namespace qv::os
