/*
 * Stores a byte string in a new file under the temporary folder and returns its path, which the
 * caller later passes back for deletion; on failure it returns an empty path and sets the error
 * text.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::os {
namespace {

std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::string write_private_temp_file(const std::string& data, std::string* error) {
  const char* folder = std::getenv("TMPDIR");
  // The six X's are overwritten in place, so this string ends up as the real path.
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quorvel-send-XXXXXX";
  // mkstemp makes the file new and private (0600), whatever was there.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno_text("cannot make a temporary file", errno);
    return std::string();
  }
  std::size_t done = 0;
  // A write may take only part: if 4 of 10 bytes go, the next starts at 4 with 6 left.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written sets no errno, so ENOSPC stands in; the text is built before close and
    // unlink can change errno.
    if (n <= 0) {
      *error = errno_text("cannot write a temporary file", n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::string();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return pattern;
}

void remove_temp_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace qv::os
