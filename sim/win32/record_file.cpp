#include "sim/record_file.h"

#include <string>

#include "platform/win32/wide_text.h"
#include "sim/win32/system_error.h"
#include "sim/win32/windows_api.h"

namespace qv::sim {

std::uint32_t RecordFile::open(const std::string& path, std::string* error) {
  close();
  // Shared both ways, so a test may read the record while the device runs.
  std::wstring wide;
  const HANDLE file =
      !os::win32::to_wide(path.c_str(), wide)
          ? INVALID_HANDLE_VALUE
          : CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *error = failure("cannot open", path, code);
    return code;
  }
  file_ = reinterpret_cast<std::intptr_t>(file);
  return 0;
}

void RecordFile::append(const std::uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  // A write may take part of the data, and the loop goes on from there; zero bytes counts as a
  // failure, or it would spin.
  while (file_ != -1 && written < size) {
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file_),  // NOLINT(performance-no-int-to-ptr)
                   data + written, static_cast<DWORD>(size - written), &done, nullptr) ||
        done == 0) {
      close();
      return;
    }
    written += done;
  }
}

void RecordFile::close() {
  if (file_ != -1)
    CloseHandle(reinterpret_cast<HANDLE>(file_));  // NOLINT(performance-no-int-to-ptr)
  file_ = -1;
}

}  // namespace qv::sim
