/*
 * Turns a system error code into message text that carries the number as well, so the code
 * survives even where Windows has no words for it.
 */
#include "sim/win32/system_error.h"

#include "sim/win32/windows_api.h"

namespace qv::sim {

std::string system_text(std::uint32_t code) {
  char* buffer = nullptr;
  // No arguments are passed, so inserts such as %1 must be left unexpanded. The system allocates
  // the buffer, which LocalFree has to release.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
      nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, which would split the line before the number.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(code);
  return text + " (system error " + std::to_string(code) + ")";
}

std::string failure(const std::string& what, const std::string& name, std::uint32_t code) {
  return what + (name.empty() ? "" : " " + name) + ": " + system_text(code);
}

}  // namespace qv::sim
