#include "platform/identity.h"

#include <windows.h>

namespace qv::os {
namespace {

std::string utf8(const wchar_t* text, DWORD length) {
  if (length == 0) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = L"";
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return std::string();
  return utf8(name, length);
}

std::string login_name() {
  wchar_t name[257] = L"";  // UNLEN + 1
  DWORD length = 257;
  if (!GetUserNameW(name, &length) || length == 0) return std::string();
  return utf8(name, length - 1);  // the count includes the terminating zero
}

}  // namespace qv::os
