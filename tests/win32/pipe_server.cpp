/*
 * Runs the server end of a single-instance pipe on the caller's thread, one overlapped operation
 * at a time. Accepting, reading and writing each issue an operation and pass it to finish() if it
 * is still pending, which waits for it or cancels it. They share one event, so calls must not
 * overlap, and a client has to be accepted before bytes are exchanged.
 */
#include "tests/win32/pipe_server.h"

#include <atomic>
#include <utility>

namespace qv::test {

std::string unique_pipe_name(const char* tag) {
  // The process id separates test programs, the counter the calls within one.
  static std::atomic<unsigned> counter{0};
  return std::string("\\\\.\\pipe\\quorvel-test-") + tag + "-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

PipeServer::PipeServer(std::string name, DWORD buffer_size) : name_(std::move(name)) {
  // With a limit of one instance a second client finds the pipe busy. If creation fails, valid()
  // is false.
  pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer_size,
                           buffer_size, 0, nullptr);
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

PipeServer::~PipeServer() {
  close();
  if (event_ != nullptr) CloseHandle(event_);
}

void PipeServer::close() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  DisconnectNamedPipe(pipe_);
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

bool PipeServer::finish(OVERLAPPED& overlapped, DWORD& done, DWORD timeout_ms) {
  if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe_, &overlapped);
    // The cancelled operation must have ended before the return, as it may still write to the
    // caller's OVERLAPPED and buffer.
    GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe_, &overlapped, &done, FALSE) != FALSE;
}

bool PipeServer::accept(DWORD timeout_ms) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event_;
  ResetEvent(event_);
  // An overlapped connect normally returns zero even when a client is there, so the error code
  // decides.
  if (ConnectNamedPipe(pipe_, &overlapped)) return true;
  const DWORD error = GetLastError();
  // ERROR_NO_DATA: a client came and already went (a quick presence test).
  if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) return true;
  DWORD ignored = 0;
  return error == ERROR_IO_PENDING && finish(overlapped, ignored, timeout_ms);
}

bool PipeServer::write(const void* bytes, DWORD count, DWORD timeout_ms) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    DWORD done = 0;
    if (!WriteFile(pipe_, next, count, &done, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING || !finish(overlapped, done, timeout_ms)) {
        return false;
      }
    }
    // A write may take only part of the bytes; the time limit starts afresh for the rest.
    next += done;
    count -= done;
  }
  return true;
}

bool PipeServer::read_some(void* bytes, DWORD count, DWORD& got, DWORD timeout_ms) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event_;
  ResetEvent(event_);
  got = 0;
  if (ReadFile(pipe_, bytes, count, &got, &overlapped)) return true;
  return GetLastError() == ERROR_IO_PENDING && finish(overlapped, got, timeout_ms);
}

bool PipeServer::read_exactly(void* bytes, DWORD count, DWORD timeout_ms) {
  char* next = static_cast<char*>(bytes);
  while (count > 0) {
    DWORD got = 0;
    if (!read_some(next, count, got, timeout_ms)) return false;
    next += got;
    count -= got;
  }
  return true;
}

bool PipeServer::client_closed(DWORD timeout_ms) {
  char byte;
  DWORD got = 0;
  // Drops whatever the client still sent until a read fails. A time-out also ends the loop, but
  // with an error that is not in the list below, so the result is false.
  while (read_some(&byte, 1, got, timeout_ms)) {
  }
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace qv::test
