/*
 * Appends raw bytes to one file; open() first drops any earlier descriptor, and a failed write
 * closes the file, so later append() calls do nothing until open() succeeds again.
 */
#include "sim/record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sim/linux/fd_transport.h"

namespace qv::sim {

std::uint32_t RecordFile::open(const std::string& path, std::string* error) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Copied first, as building the message may change errno.
    const int code = errno;
    *error = errno_text("cannot open", path, code);
    return static_cast<std::uint32_t>(code);
  }
  file_ = fd;
  return 0;
}

void RecordFile::append(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (file_ >= 0 && done < size) {
    // One write may take only part of the data; the loop carries on from there.
    const ssize_t n = ::write(static_cast<int>(file_), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void RecordFile::close() {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
}

}  // namespace qv::sim
