// How a simulated device on Windows publishes its interfaces over named pipes
// instead of a USB driver and SetupAPI. Its root pipe name, such as
// \\.\pipe\quorvel-sim-1234 (the "root"), carries the list:
//
//   - The root pipe itself publishes the interface list. Every client that
//     connects to it reads the interface paths as text, one path per line
//     (LF or CR LF), followed by one empty line that ends the list. Paths are
//     narrow text in the system code page and should start with \\?\ as real
//     interface paths do.
//   - The N-th listed interface (counted from 0) is served on the pipe
//     "<root>-lpN". Opening the interface path, or the interface path followed
//     by "\" and the device's pipe name (any case), opens that pipe with the
//     caller's access and flags (simulated_backend.h); discovery opens it once
//     as a presence test and then again for the transfer, so the simulator
//     keeps a pipe instance listening while one is in use (or at least
//     listens again at once). The presence test may come and go before the
//     simulator's ConnectNamedPipe, which then fails with ERROR_NO_DATA:
//     disconnect and listen again. An opener finding every instance busy
//     waits up to a second for one.
//
// The list is read anew for every enumeration and every open, so the simulator
// may add and remove interfaces at any time; it keeps an interface's number
// for as long as it lists it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"

namespace qv::sim {

// Longest list accepted; a bigger one counts as unreadable.
inline constexpr std::size_t kMaxInterfaceListBytes = 64 * 1024;

// The pipe that serves the interface listed at `index`.
std::string simulated_pipe_name(const std::string& root, std::size_t index);

// The list in its wire form.
std::string format_interface_list(const std::vector<std::string>& paths);
// Takes the lines of `text` up to the ending empty line; false when that line
// never came (the publisher vanished halfway); `paths` then holds the lines
// that were complete.
bool parse_interface_list(const std::string& text, std::vector<std::string>& paths);
// Connects to the root pipe and reads the list. False when there is no
// publisher, it is busy or silent beyond `timeout_ms`, or the list is broken;
// the caller then sees no interfaces at all.
bool read_interface_list(const std::string& root, std::uint32_t timeout_ms,
                         std::vector<std::string>& paths);

// Opens the pipe `name` as a client with the caller's access, sharing,
// disposition and flags, waiting up to `busy_wait_ms` while all its instances
// are taken. kInvalidHandle, with the system's error as last error, on
// failure.
os::Handle open_pipe_client(const std::string& name, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition, std::uint32_t flags,
                            std::uint32_t busy_wait_ms);

// Serves the interface list on `root` from a thread of its own, for the
// simulator and for tests.
class InterfaceListPublisher {
 public:
  InterfaceListPublisher();
  ~InterfaceListPublisher();
  InterfaceListPublisher(const InterfaceListPublisher&) = delete;
  InterfaceListPublisher& operator=(const InterfaceListPublisher&) = delete;

  // False (with the system error as last error) when the pipe cannot be made,
  // e.g. because another publisher holds the name.
  bool start(const std::string& root, const std::vector<std::string>& paths);
  // Replaces the list handed to later readers.
  void update(const std::vector<std::string>& paths);
  void stop();

 private:
  // Owned here; the serving thread only borrows it, and stop() joins that
  // thread before letting go.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::sim
