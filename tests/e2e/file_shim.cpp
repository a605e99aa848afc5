// Loaded into a program under test with LD_PRELOAD, for what the system
// does not show from outside:
// - reading a file whose name ends in ".fails" gives its first
//   QUORVEL_READ_FAILS_AFTER bytes, then EIO, as a failing disk does part
//   way through a file;
// - each open of a file whose name ends in ".counted" adds a byte to the
//   file QUORVEL_OPENS_LOG names (inotify folds opens that follow each
//   other into one event, so it cannot count them).
// - with QUORVEL_EVENTS_LOG set, each open of a path that starts with
//   QUORVEL_LOGGED_OPENS_UNDER adds "open PATH" to that log, and each
//   fdatasync of a file whose name ends in ".held" is held for
//   QUORVEL_HOLD_FLUSH_MS before it goes to the system, then adds
//   "flushed": an open that does not wait for the flush falls into it.
// Every call is otherwise the system's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMarker[] = ".fails";

using WriteCall = ssize_t (*)(int, const void*, size_t);

bool ends_with(const char* text, std::size_t length, const char* end) {
  const std::size_t end_length = std::strlen(end);
  return length > end_length && std::memcmp(text + length - end_length, end, end_length) == 0;
}

bool names_failing_file(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target);
  return n > 0 && ends_with(target, static_cast<std::size_t>(n), kMarker);
}

void count_open(const char* path) {
  const char* log = std::getenv("QUORVEL_OPENS_LOG");
  if (path == nullptr || log == nullptr || !ends_with(path, std::strlen(path), ".counted")) return;
  using OpenCall = int (*)(const char*, int, ...);
  static const auto system_open = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
  const int fd = system_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const auto system_write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  [[maybe_unused]] const ssize_t ignored = system_write(fd, "o", 1);
  close(fd);
}

// One whole line added to the events log.
void log_event(const char* what, const char* path) {
  const char* log = std::getenv("QUORVEL_EVENTS_LOG");
  if (log == nullptr) return;
  using OpenCall = int (*)(const char*, int, ...);
  static const auto system_open = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
  static const auto system_write = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
  char line[4200];
  const int n =
      std::snprintf(line, sizeof line, "%s%s%s\n", what, path[0] != '\0' ? " " : "", path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof line) return;
  const int fd = system_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t ignored = system_write(fd, line, static_cast<size_t>(n));
  close(fd);
}

void log_open(const char* path) {
  const char* under = std::getenv("QUORVEL_LOGGED_OPENS_UNDER");
  if (path == nullptr || under == nullptr || std::strncmp(path, under, std::strlen(under)) != 0) {
    return;
  }
  log_event("open", path);
}

bool names_held_file(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target);
  return n > 0 && ends_with(target, static_cast<std::size_t>(n), ".held");
}

using ReadCall = ssize_t (*)(int, void*, size_t);
using OpenAtCall = int (*)(int, const char*, int, ...);

mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto system_openat = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  count_open(path);
  log_open(path);
  return system_openat(AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto system_openat = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  count_open(path);
  log_open(path);
  return system_openat(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  static const auto system_openat = reinterpret_cast<OpenAtCall>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  count_open(path);
  log_open(path);
  return system_openat(folder, path, flags, mode);
}

extern "C" int fdatasync(int fd) {
  using SyncCall = int (*)(int);
  static const auto system_fdatasync = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fdatasync"));
  const bool held = std::getenv("QUORVEL_EVENTS_LOG") != nullptr && names_held_file(fd);
  if (held) {
    const char* ms = std::getenv("QUORVEL_HOLD_FLUSH_MS");
    usleep(static_cast<useconds_t>(ms != nullptr ? std::atoi(ms) : 0) * 1000);
  }
  const int result = system_fdatasync(fd);
  if (held) log_event("flushed", "");
  return result;
}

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
