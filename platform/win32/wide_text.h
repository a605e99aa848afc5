// The program's text is UTF-8; Windows names files in UTF-16. Every path the
// program opens goes through the wide calls, so a name outside the system's
// ANSI code page opens whatever that code page is.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace qv::os::win32 {

// `text` (UTF-8) in UTF-16; false, with ERROR_NO_UNICODE_TRANSLATION as the
// last error, when it is not UTF-8.
inline bool to_wide(const char* text, std::wstring& wide) {
  wide.clear();
  if (text == nullptr || *text == '\0') return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length) - 1);  // the ending NUL
  return true;
}

}  // namespace qv::os::win32
