// The server end of a named pipe, standing in for the device in tests of the
// Win32 backend. All its steps are overlapped and bounded by generous waits,
// so a fault shows as a failed step rather than a hung test.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>

namespace qv::test {

inline constexpr DWORD kGenerousWaitMs = 10000;

// A pipe name no other test or test process uses.
std::string unique_pipe_name(const char* tag);

class PipeServer {
 public:
  // One instance of `name`, with pipe buffers of `buffer_size` bytes.
  explicit PipeServer(std::string name, DWORD buffer_size = 4096);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  const std::string& name() const { return name_; }
  bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }

  // Waits for a client (also one that connected, or even came and went,
  // before the call).
  bool accept(DWORD timeout_ms = kGenerousWaitMs);
  bool write(const void* bytes, DWORD count, DWORD timeout_ms = kGenerousWaitMs);
  bool write(const std::string& bytes) {
    return write(bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  // Reads until `count` bytes came; false on hang-up, error or time-out.
  bool read_exactly(void* bytes, DWORD count, DWORD timeout_ms = kGenerousWaitMs);
  // Reads what one read delivers, at most `count` bytes.
  bool read_some(void* bytes, DWORD count, DWORD& got, DWORD timeout_ms = kGenerousWaitMs);
  // Waits until the client's end is gone (reads fail as disconnected).
  bool client_closed(DWORD timeout_ms = kGenerousWaitMs);
  // Ends this client's connection and keeps the pipe, so the next client
  // waits for accept() instead of finding no pipe at all.
  bool disconnect() { return DisconnectNamedPipe(pipe_) != FALSE; }
  // Hangs up on the client, as an unplugged device.
  void close();

 private:
  bool finish(OVERLAPPED& overlapped, DWORD& done, DWORD timeout_ms);

  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
};

}  // namespace qv::test
