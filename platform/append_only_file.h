// A file several programs append whole lines to at once, each append under
// an exclusive lock that holds across processes (flock on Linux, LockFileEx
// on Windows) and flushed to the disk (fdatasync, FlushFileBuffers) before
// append returns. Opened for appending only: nothing here truncates or
// rewrites what the file holds. Threads sharing one object append in groups
// (platform/append_group.h): one write and one flush for all that came at
// once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/sha256.h"

namespace qv::os {

// What the file ends with, read under the lock, just before an append.
struct FileTail {
  bool empty = true;  // nothing in the file yet
  // The SHA-256 of its last line without its line end (the bytes after the
  // last line end when the file does not end with one).
  Sha256Digest last_line{};
  // The file does not end with a line end: its last line was cut off (a
  // power cut in mid-append). The next append starts on a line of its own.
  bool torn = false;
};

class AppendOnlyFile {
 public:
  // Opens `path` (UTF-8), creating it when missing. Null, with the system's
  // text in *error, when it cannot be opened for appending.
  static std::unique_ptr<AppendOnlyFile> open(const std::string& path, std::string* error);
  virtual ~AppendOnlyFile() = default;

  // Under the lock: reads the tail, appends the line `line_for(tail)` gives
  // (without its line end; one is added, and one before it when the tail is
  // torn), and flushes the file to the disk. False, with the system's text
  // in *error, when any of it failed: the line is then not known to be on
  // the disk. *digest, when given, gets the line's SHA-256 (the next line's
  // tail). `line_for` may run on another thread that appends at the same
  // time, while this one waits.
  virtual bool append(const std::function<std::string(const FileTail&)>& line_for,
                      std::string* error, Sha256Digest* digest = nullptr) = 0;

  // The next `count` appends come at once, from as many threads of this
  // program: they are written together and flushed once; so are the `then`
  // appends after them (AppendGroup::gather).
  virtual void gather(std::size_t count, std::size_t then) = 0;
};

}  // namespace qv::os
