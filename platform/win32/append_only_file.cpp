#include "platform/append_only_file.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/append_group.h"
#include "platform/file_tail.h"

namespace qv::os {
namespace {

std::string error_text(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message =
      length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

bool fail(std::string* error) {
  if (error != nullptr) *error = error_text(GetLastError());
  return false;
}

// The path as Windows' wide calls take it: names in any language, and paths
// past MAX_PATH.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      text.data(), length);
  return text;
}

bool read_at(HANDLE file, char* buffer, DWORD size, ULONGLONG offset) {
  DWORD done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer + done, size - done, &got, &at)) return false;
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += got;
  }
  return true;
}

// The whole file's range, held while one append reads the tail and writes.
class FileLock {
 public:
  explicit FileLock(HANDLE file) : file_(file) {
    held_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &range_) != 0;
  }
  ~FileLock() {
    if (held_) UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &range_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE file_;
  OVERLAPPED range_{};
  bool held_ = false;
};

class Win32AppendOnlyFile final : public AppendOnlyFile, private AppendTarget {
 public:
  explicit Win32AppendOnlyFile(HANDLE file) : file_(file) {}
  ~Win32AppendOnlyFile() override { CloseHandle(file_); }
  Win32AppendOnlyFile(const Win32AppendOnlyFile&) = delete;
  Win32AppendOnlyFile& operator=(const Win32AppendOnlyFile&) = delete;

  bool append(const std::function<std::string(const FileTail&)>& line_for, std::string* error,
              Sha256Digest* digest) override {
    return group_.append(line_for, error, digest);
  }
  void gather(std::size_t count, std::size_t then) override { group_.gather(count, then); }

 private:
  bool write_locked(const std::function<std::string(const FileTail&, FileTail*)>& text_for,
                    std::string* error) override {
    const FileLock lock(file_);
    if (!lock.held()) return fail(error);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) return fail(error);
    const auto now = static_cast<ULONGLONG>(size.QuadPart);
    // Appends only ever lengthen the file: at the length this program's own
    // last append left it, its last line is the one this program wrote.
    FileTail tail;
    if (!known_ || now != known_size_) {
      // read_tail asks for at most 64 KiB at once, which fits a DWORD.
      const TailRead read = read_tail(
          now,
          [this](char* buffer, std::size_t length, std::uint64_t offset) {
            return read_at(file_, buffer, static_cast<DWORD>(length), offset);
          },
          &tail);
      if (read == TailRead::kHashFailed) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      if (read != TailRead::kRead) return fail(error);
    } else {
      tail = known_tail_;
    }
    FileTail after;
    const std::string text = text_for(tail, &after);
    known_ = false;  // not known again until the whole text is in
    // Opened with FILE_APPEND_DATA alone for writing: every write goes to
    // the end, whatever the file pointer says.
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD wrote = 0;
      if (!WriteFile(file_, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                     nullptr)) {
        return fail(error);
      }
      if (wrote == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return fail(error);
      }
      done += wrote;
    }
    known_ = true;
    known_size_ = now + text.size();
    known_tail_ = after;
    return true;
  }

  // Outside the lock: the lines are in their place; another program's
  // flush may run alongside.
  bool flush(std::string* error) override {
    if (!FlushFileBuffers(file_)) return fail(error);
    return true;
  }

  HANDLE file_;
  bool known_ = false;        // known_size_ and known_tail_ hold
  ULONGLONG known_size_ = 0;  // the file's size after this program's last append
  FileTail known_tail_;       // and its tail then
  AppendGroup group_{*this};
};

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::open(const std::string& path, std::string* error) {
  const std::wstring name = wide(path);
  if (name.empty()) {
    if (error != nullptr)
      *error = error_text(path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
    return nullptr;
  }
  const HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fail(error);
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    if (error != nullptr) *error = "not a regular file";
    CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<Win32AppendOnlyFile>(file);
}

}  // namespace qv::os
