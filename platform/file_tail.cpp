/*
 * Works out a FileTail from a file's size and a positioned reader: the final byte settles whether
 * the last line is torn, a backward search finds where that line starts, and a forward pass hashes
 * it.
 */
#include "platform/file_tail.h"

#include <algorithm>
#include <vector>

#include "platform/sha256.h"

namespace qv::os {

TailRead read_tail(std::uint64_t size, const ReadAt& read_at, FileTail* tail) {
  *tail = FileTail{};
  if (size == 0) return TailRead::kRead;
  tail->empty = false;
  constexpr std::size_t kPiece = 64 * 1024;
  std::vector<char> piece(kPiece);
  char last = 0;
  if (!read_at(&last, 1, size - 1)) return TailRead::kReadFailed;
  tail->torn = last != '\n';
  // Five bytes holding the lines "a" and "bc" give end 4, so the search passes over the final line
  // end and start becomes 2.
  const std::uint64_t end = tail->torn ? size : size - 1;  // the line without its line end
  std::uint64_t start = 0;
  for (std::uint64_t at = end; at > 0;) {
    const std::uint64_t from = at > kPiece ? at - kPiece : 0;
    const auto length = static_cast<std::size_t>(at - from);
    if (!read_at(piece.data(), length, from)) return TailRead::kReadFailed;
    std::size_t i = length;
    while (i > 0 && piece[i - 1] != '\n') --i;
    if (i > 0) {
      start = from + i;  // just after the line end
      break;
    }
    at = from;
  }
  Sha256 hash;
  // A lone line end leaves start and end at 0, so the hash covers no bytes.
  for (std::uint64_t at = start; at < end;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kPiece));
    if (!read_at(piece.data(), length, at)) return TailRead::kReadFailed;
    hash.update(piece.data(), length);
    at += length;
  }
  tail->last_line = hash.finish();
  return hash.ok() ? TailRead::kRead : TailRead::kHashFailed;
}

}  // namespace qv::os
