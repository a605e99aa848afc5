#include "platform/file_reading.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace qv::os {

std::FILE* open_file_for_reading(const std::string& path, std::string* error) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  if (path.empty() || length <= 0) {
    if (error != nullptr) *error = "the name is not valid";
    return nullptr;
  }
  std::wstring name(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      name.data(), length);
  std::FILE* file = _wfopen(name.c_str(), L"rb");
  if (file == nullptr && error != nullptr) *error = std::strerror(errno);
  return file;
}

}  // namespace qv::os
