// Loaded into a program under test with LD_PRELOAD: reading a file whose
// name ends in ".fails" gives its first QUORVEL_READ_FAILS_AFTER bytes,
// then EIO, as a failing disk does part way through a file. Every other
// read is the system's own.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMarker[] = ".fails";

bool names_failing_file(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target);
  const auto marker = static_cast<ssize_t>(sizeof kMarker - 1);
  return n > marker && std::memcmp(target + n - marker, kMarker, sizeof kMarker - 1) == 0;
}

using ReadCall = ssize_t (*)(int, void*, size_t);

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto system_read = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
  if (names_failing_file(fd)) {
    const char* after_text = std::getenv("QUORVEL_READ_FAILS_AFTER");
    const off_t after = after_text != nullptr ? std::atol(after_text) : 0;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at >= after) {
      errno = EIO;
      return -1;
    }
    if (static_cast<off_t>(count) > after - at) count = static_cast<size_t>(after - at);
  }
  return system_read(fd, buffer, count);
}
