// Plain POSIX helpers for talking to the simulated device the way a client
// of the real node would.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qv::sim::testing {

using qv::test::kPatienceMs;

inline const std::string kReadRequest = std::string("\x1B") + "DPR";
inline std::string write_request(const std::string& text) {
  return "\x1B"
         "DPW" +
         text;
}

inline bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `count` bytes came or nothing arrives for kPatienceMs; returns
// the size of every read() so tests can see how a reply was cut.
inline std::string read_pieces(int fd, std::size_t count, std::vector<std::size_t>* pieces) {
  std::string got;
  while (got.size() < count) {
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPatienceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    if (pieces != nullptr) pieces->push_back(static_cast<std::size_t>(n));
  }
  return got;
}

inline std::string read_exactly(int fd, std::size_t count) {
  return read_pieces(fd, count, nullptr);
}

using qv::test::eventually;
using qv::test::exists;
using qv::test::list_dir;
using qv::test::read_file;
using qv::test::TempDir;
using qv::test::write_file;

}  // namespace qv::sim::testing
