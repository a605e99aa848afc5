// An append-only file's tail (FileTail), found the same way on every
// system: the last line end looked for from the end back in pieces, then the
// line after it hashed forward in pieces, so that a line of any length (a
// hand-edited file) is never read whole. Only reading at an offset is the
// system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/append_only_file.h"

namespace qv::os {

// Reads exactly `size` bytes (at most 64 KiB) at `offset` into `buffer`;
// false, with the system's error left set (errno, GetLastError), when it
// cannot.
using ReadAt = std::function<bool(char* buffer, std::size_t size, std::uint64_t offset)>;

enum class TailRead {
  kRead,
  kReadFailed,  // read_at failed: the system's error says why
  kHashFailed,  // the system's hash failed (short of memory)
};

// *tail for a file of `size` bytes that read_at reads.
TailRead read_tail(std::uint64_t size, const ReadAt& read_at, FileTail* tail);

}  // namespace qv::os
