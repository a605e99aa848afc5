#include "platform/linux/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/linux/errors.h"

namespace qv::os::linux_impl {
namespace {

void drain(int cancel_fd) {
  std::uint64_t count = 0;
  while (::read(cancel_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

int open_flags(std::uint32_t access) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  if (read && write) return flags | O_RDWR;
  if (write) return flags | O_WRONLY;
  return flags | O_RDONLY;
}

// Sharing on a device node: an exclusive open (no sharing) locks others out
// and is locked out by any other holder, like the Windows share modes; the
// kernel's usblp refuses a second open on its own, this gives the same answer
// for nodes that do not (a pseudo-terminal standing in for the device).
bool lock_device(int fd, std::uint32_t share) {
  const int operation = (share & (kShareRead | kShareWrite)) == 0 ? LOCK_EX : LOCK_SH;
  int result;
  do {
    result = ::flock(fd, operation | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return true;
  // The user is told "device busy"; a file system without flock support
  // simply does not get the check.
  if (errno == EWOULDBLOCK) return fail(kErrorBusy);
  return true;
}

// A data file opened while denying writers must not be open for writing
// anywhere: the kernel refuses a read lease exactly then. The lease is let go
// at once; where leases are not allowed (not the owner, other file systems)
// the check is skipped.
bool writers_absent(int fd) {
  // A writer opening the file while the lease is held makes the kernel signal
  // the holder; SIGURG is ignored unless a program asks for it, unlike the
  // default SIGIO which would end the process.
  if (::fcntl(fd, F_SETSIG, SIGURG) < 0) return true;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
  return errno != EAGAIN;
}

// Bytes the device sent for an earlier exchange (a reply that came after its
// reader gave up) must not be taken as the answer to the next request. A
// terminal drops them with tcflush; the printer driver keeps a read going
// while the node is open and can deliver such a reply to the next opener a
// moment after the open, so its input is read away until the line has been
// quiet for a short while. Against the real driver such a reply arrived 0.1
// to 0.6 ms after the open (scripts/real-kernel.sh --bench), and once, on a
// loaded host, 1.3 ms; a full-speed device is asked for input once a
// millisecond (a frame), a high-speed one every 125 us (a microframe). The
// quiet period is ten of them, and never under 2.5 ms: ten microframes would
// leave no margin over the latest reply seen.
constexpr std::uint32_t kStaleInputQuietFrames = 10;
constexpr std::uint32_t kStaleInputQuietFloorUs = 2500;
constexpr std::uint32_t kFullSpeedFrameUs = 1000;
// A device that never stops talking is left to the exchange after this many.
constexpr int kStaleInputMaxRounds = 256;

void discard_stale_input(int fd, std::uint32_t quiet_us) {
  const timespec quiet_period{static_cast<time_t>(quiet_us / 1000000),
                              static_cast<long>(quiet_us % 1000000) * 1000};
  if (::isatty(fd) != 0) {
    ::tcflush(fd, TCIFLUSH);
    return;
  }
  char sink[4096];
  for (int round = 0; round < kStaleInputMaxRounds; ++round) {
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    // 0 is an end (or an empty transfer); any error but "nothing yet" ends
    // the clean-up too and is left for the exchange itself to meet.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    pollfd quiet{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::ppoll(&quiet, 1, &quiet_period, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (quiet.revents & POLLIN) == 0) return;
  }
}

}  // namespace

std::uint32_t stale_input_quiet_us(std::uint32_t bus_frame_us) {
  return std::max(kStaleInputQuietFloorUs,
                  kStaleInputQuietFrames * (bus_frame_us != 0 ? bus_frame_us : kFullSpeedFrameUs));
}

File::~File() {
  if (fd >= 0) ::close(fd);
  if (cancel_fd >= 0) ::close(cancel_fd);
}

bool File::enter(std::uint64_t& generation) {
  std::unique_lock<std::mutex> lock(mutex);
  // Users of an earlier cancel are on their way out (their polls woke);
  // joining before they leave would see their wake-up as its own.
  users_changed.wait(lock, [this] { return closed || !cancel_signalled || users == 0; });
  if (closed) return false;
  if (cancel_signalled) {
    drain(cancel_fd);
    cancel_signalled = false;
  }
  ++users;
  generation = cancel_generation;
  return true;
}

void File::leave() {
  std::lock_guard<std::mutex> lock(mutex);
  if (--users == 0) {
    if (cancel_signalled) {
      drain(cancel_fd);
      cancel_signalled = false;
    }
    users_changed.notify_all();
  }
}

void File::wake_users_locked() {
  ++cancel_generation;
  if (users > 0 && !cancel_signalled) {
    const std::uint64_t one = 1;
    while (::write(cancel_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    cancel_signalled = true;
  }
}

void File::interrupt_system_calls_locked(std::unique_lock<std::mutex>& lock) {
  // A signal sent between a thread's last look at `cancelled` and the start
  // of its system call would only interrupt nothing, so it is sent again
  // until the thread is out. A driver that ignores signals is given up on
  // after a while; the call then ends however the driver ends it.
  constexpr auto kRetry = std::chrono::milliseconds(1);
  constexpr int kMaxRetries = 2000;
  for (int retry = 0; !in_system_call.empty() && retry < kMaxRetries; ++retry) {
    for (const pthread_t thread : in_system_call) {
      ::pthread_kill(thread, system_call_interrupt_signal());
    }
    users_changed.wait_for(lock, kRetry);
  }
}

int system_call_interrupt_signal() {
  static const int signal_number = [] {
    // A real-time signal nobody else here uses. Its handler does nothing:
    // installed without SA_RESTART, its arrival makes the blocking call
    // return early, which is all that is wanted.
    const int number = SIGRTMIN + 2;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(number, &action, nullptr);
    return number;
  }();
  return signal_number;
}

Handle create_file(const char* path, const std::string& node, bool pipe, std::uint32_t bus_frame_us,
                   std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                   std::uint32_t flags) {
  // Every descriptor is non-blocking whatever the flags: blocking calls poll,
  // except a device write on a handle opened without the overlapped flag,
  // which may wait inside the driver (io.cpp).
  if (path == nullptr || disposition != kOpenExisting) {
    fail(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  if (::strnlen(path, PATH_MAX) >= PATH_MAX) {
    fail(kErrorFilenameTooLong);
    return kInvalidHandle;
  }
  const bool device = !node.empty();
  // A device path that no enumeration produced must not fall through to a
  // file of that odd name in the current directory.
  if (!device && std::strncmp(path, "\\\\?\\", 4) == 0) {
    fail(kErrorFileNotFound);
    return kInvalidHandle;
  }

  const int fd = ::open(device ? node.c_str() : path, open_flags(access));
  if (fd < 0) {
    fail_errno(errno);
    return kInvalidHandle;
  }
  auto give_up = [fd](ErrorCode code) {
    ::close(fd);
    fail(code);
    return kInvalidHandle;
  };

  struct stat status {};
  if (::fstat(fd, &status) < 0) return give_up(error_from_errno(errno));
  const bool regular = S_ISREG(status.st_mode);
  // Windows refuses to open a directory as a file.
  if (S_ISDIR(status.st_mode)) return give_up(kErrorAccessDenied);

  if (device || S_ISCHR(status.st_mode)) {
    if (!lock_device(fd, share)) return give_up(thread_last_error());
    // Opening the pipe starts a new exchange; the presence test on the
    // interface path exchanges nothing and need not wait.
    if (pipe && (access & kGenericRead) != 0) {
      discard_stale_input(fd, stale_input_quiet_us(bus_frame_us));
    }
  }
  if (regular && (share & kShareWrite) == 0 && (access & kGenericWrite) == 0 &&
      !writers_absent(fd)) {
    return give_up(kErrorSharingViolation);
  }

  const int cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel_fd < 0) return give_up(error_from_errno(errno));
  Handle handle = kNoHandle;
  try {
    handle = handle_table().insert(
        std::make_shared<File>(fd, cancel_fd, regular, (flags & kFlagOverlapped) == 0,
                               S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)));
  } catch (const std::bad_alloc&) {
    ::close(cancel_fd);
    return give_up(kErrorNotEnoughMemory);
  }
  if (handle == kNoHandle) {  // the File has closed both descriptors
    fail(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  return handle;
}

}  // namespace qv::os::linux_impl
