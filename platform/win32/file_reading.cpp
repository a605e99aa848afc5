#include "platform/file_reading.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace qv::os {
namespace {

// '<' and '>' are not allowed in a Windows file name: no file is shadowed.
constexpr char kStandardInputStandIn[] = "<stdin>";

}  // namespace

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

// An anonymous pipe (`type f | quorvel-cli send -`) has no name CreateFile
// opens; the standard handle is all there is.
const char* standard_input_name() { return kStandardInputStandIn; }

bool is_standard_input_stand_in(const std::string& path) { return path == kStandardInputStandIn; }

Handle open_standard_input(ErrorCode* error) {
  // Null: a program started without one (a GUI program, or one whose parent
  // closed it).
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE own = nullptr;
  if (input != INVALID_HANDLE_VALUE && input != nullptr) {
    // A redirected file (`< block.bin`) is opened anew, as Linux opens
    // /dev/stdin: from its start whatever was read of it before, and shared
    // only with readers while the sends run, as a file named outright is.
    if (GetFileType(input) == FILE_TYPE_DISK) {
      own = ReOpenFile(input, GENERIC_READ, FILE_SHARE_READ, 0);
      if (own == INVALID_HANDLE_VALUE) own = nullptr;
    }
    // Else (a pipe, a console, or a file that cannot be opened so) a handle
    // of its own: the send closes it when done, and the process's standard
    // handle stays what it was.
    if (own != nullptr || DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &own, 0,
                                          FALSE, DUPLICATE_SAME_ACCESS) != FALSE) {
      return reinterpret_cast<Handle>(own);
    }
  }
  ErrorCode reason = input == nullptr ? ERROR_SUCCESS : GetLastError();
  if (reason == ERROR_SUCCESS) reason = ERROR_INVALID_HANDLE;
  if (error != nullptr) *error = reason;
  SetLastError(reason);
  return kInvalidHandle;
}

}  // namespace qv::os
