// A simulated device on Windows, reached through named pipes instead of a USB
// driver. When the environment variable QUORVEL_DEVICE_ROOT holds a pipe name
// such as \\.\pipe\quorvel-sim-1234 (the "root"), the Win32 backend takes the
// printer interface class from the simulator rather than from SetupAPI:
//
//   - The root pipe itself publishes the interface list. Every client that
//     connects to it reads the interface paths as text, one path per line
//     (LF or CR LF), followed by one empty line that ends the list. Paths are
//     narrow text in the system code page and should start with \\?\ as real
//     interface paths do.
//   - The N-th listed interface (counted from 0) is served on the pipe
//     "<root>-lpN". Opening the interface path, or the interface path followed
//     by \PIPE01 (any case), opens that pipe with the caller's access and
//     flags; discovery opens it once as a presence test and then again for the
//     transfer, so the simulator keeps a pipe instance listening while one is
//     in use (or at least listens again at once). The presence test may come
//     and go before the simulator's ConnectNamedPipe, which then fails with
//     ERROR_NO_DATA: disconnect and listen again. An opener finding every
//     instance busy waits up to a second for one.
//
// The list is read anew for every enumeration and every open, so the simulator
// may add and remove interfaces at any time; it keeps an interface's number
// for as long as it lists it. Everything else, and every other interface
// class, goes to the real system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"

namespace qv::os::win32 {

inline constexpr char kDeviceRootVariable[] = "QUORVEL_DEVICE_ROOT";
// {28D78FAD-5A12-11D1-AE5B-0000F803A8C2}, the USB printer interface class.
inline constexpr Guid kPrinterInterfaceClass = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
// Longest list accepted; a bigger one counts as unreadable.
inline constexpr std::size_t kMaxInterfaceListBytes = 64 * 1024;
// How long one reading of the list may take, connecting included.
inline constexpr std::uint32_t kInterfaceListTimeoutMs = 3000;

// The root pipe name, or empty when no simulator is configured.
std::string simulated_device_root();
bool is_printer_interface_class(const Guid& guid);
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
// The pipe serving `path` (an interface path or its \PIPE01 pipe path), or
// empty when `path` is not one of `paths`.
std::string simulated_pipe_for(const std::string& root, const std::vector<std::string>& paths,
                               const char* path);

// Device information sets over a published list. Each returns false with the
// SetupAPI error for calls that SetupAPI would refuse.
Handle open_simulated_set(const std::string& root);
bool is_simulated_set(Handle set);
bool enum_simulated_interface(Handle set, const Guid& interface_class, std::uint32_t index,
                              DeviceInterfaceData* data);
bool get_simulated_interface_detail(Handle set, const DeviceInterfaceData* data,
                                    DeviceInterfaceDetail* detail, std::uint32_t detail_size,
                                    std::uint32_t* required_size);
bool destroy_simulated_set(Handle set);

// Opens a simulated interface or pipe path; false when `path` is not one
// (then `handle` is untouched and the real system should open it).
bool open_simulated_path(const char* path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t disposition, std::uint32_t flags, Handle& handle);

// Serves the interface list on `root` from a thread of its own, for the
// simulator and for tests.
class InterfaceListPublisher {
 public:
  InterfaceListPublisher() = default;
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
  struct State;
  State* state_ = nullptr;
};

}  // namespace qv::os::win32
