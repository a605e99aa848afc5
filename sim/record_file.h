// The file a simulated device appends every byte it receives to (--record),
// written straight through, unbuffered: a device stopped by a signal has
// recorded everything it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::sim {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile() { close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens `path` for appending, made if missing. On failure returns the
  // system's error code, with `error` saying what failed in the system's
  // words; 0 on success.
  std::uint32_t open(const std::string& path, std::string* error);
  // Appends `data`. The record is a test aid: a write that fails (a full
  // disk) closes it rather than take the device down.
  void append(const std::uint8_t* data, std::size_t size);
  void close();

 private:
  // A descriptor on Linux, a handle on Windows.
  std::intptr_t file_ = -1;
};

}  // namespace qv::sim
