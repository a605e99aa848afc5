#include "platform/append_only_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/append_group.h"
#include "platform/file_tail.h"

namespace qv::os {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// The lock holds across processes: each program opens the file itself, and
// flock locks an open file, not a process (fcntl's locks would let two
// threads of one program in together, and drop at any close of the file).
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while ((held_ = ::flock(fd_, LOCK_EX) == 0) == false && errno == EINTR) {
    }
    if (!held_) error_ = errno;
  }
  ~FileLock() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }
  int error() const { return error_; }

 private:
  int fd_;
  bool held_ = false;
  int error_ = 0;
};

bool read_at(int fd, char* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A new file's name is on the disk only once its folder is.
void sync_folder_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

class LinuxAppendOnlyFile final : public AppendOnlyFile, private AppendTarget {
 public:
  explicit LinuxAppendOnlyFile(int fd) : fd_(fd) {}
  ~LinuxAppendOnlyFile() override { ::close(fd_); }
  LinuxAppendOnlyFile(const LinuxAppendOnlyFile&) = delete;
  LinuxAppendOnlyFile& operator=(const LinuxAppendOnlyFile&) = delete;

  bool append(const std::function<std::string(const FileTail&)>& line_for, std::string* error,
              Sha256Digest* digest) override {
    return group_.append(line_for, error, digest);
  }
  void gather(std::size_t count, std::size_t then) override { group_.gather(count, then); }

 private:
  bool write_locked(const std::function<std::string(const FileTail&, FileTail*)>& text_for,
                    std::string* error) override {
    const FileLock lock(fd_);
    if (!lock.held()) return fail(lock.error(), error);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(errno, error);
    // Appends only ever lengthen the file, so while it is the length this
    // program's own last append left it, no other program has appended
    // since and its last line is the one this program wrote.
    FileTail tail;
    if (st.st_size != known_size_) {
      const TailRead read = read_tail(
          static_cast<std::uint64_t>(st.st_size),
          [this](char* buffer, std::size_t length, std::uint64_t offset) {
            return read_at(fd_, buffer, length, static_cast<off_t>(offset));
          },
          &tail);
      if (read != TailRead::kRead) {
        return fail(read == TailRead::kHashFailed ? ENOMEM : errno, error);
      }
    } else {
      tail = known_tail_;
    }
    FileTail after;
    const std::string text = text_for(tail, &after);
    known_size_ = -1;  // not known again until the whole text is in
    if (!write_all(fd_, text)) return fail(errno, error);
    known_size_ = st.st_size + static_cast<off_t>(text.size());
    known_tail_ = after;
    return true;
  }

  // Outside the lock: the lines are in their place in the chain, and another
  // program's flush may run alongside. fdatasync is enough for appended
  // lines: it writes the data and the metadata needed to read it back (the
  // new size, the blocks), and leaves out only the times, which no reader
  // of the ledger needs.
  bool flush(std::string* error) override {
    if (::fdatasync(fd_) != 0) return fail(errno, error);
    return true;
  }

  static bool fail(int code, std::string* error) {
    if (error != nullptr) *error = errno_text(code);
    return false;
  }
  int fd_;
  off_t known_size_ = -1;  // the file's size after this program's last append
  FileTail known_tail_;    // and its tail then
  AppendGroup group_{*this};
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::open(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error != nullptr) *error = errno_text(ENOENT);
    return nullptr;
  }
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY;
  bool created = true;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), kFlags | O_NONBLOCK);
  }
  if (fd < 0) {
    if (error != nullptr) *error = errno_text(errno);
    return nullptr;
  }
  // A ledger is a plain file: a pipe or a device would take the records and
  // keep none of them.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (created) sync_folder_of(path);
  return std::make_unique<LinuxAppendOnlyFile>(fd);
}

}  // namespace qv::os
