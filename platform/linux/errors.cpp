#include "platform/linux/errors.h"

#include <cerrno>
#include <cstring>

namespace qv::os::linux_impl {
namespace {

thread_local ErrorCode last_error_code = kErrorSuccess;

struct MessageEntry {
  ErrorCode code;
  const char* text;
};

// The errno name stays visible in the text so a trace line still tells which
// kernel error was behind a code that several errno values share.
constexpr MessageEntry kMessages[] = {
    {kErrorSuccess, "the operation completed successfully\r\n"},
    {kErrorFileNotFound, "no such file or directory (ENOENT)\r\n"},
    {kErrorPathNotFound, "not a directory (ENOTDIR)\r\n"},
    {kErrorAccessDenied, "permission denied (EACCES)\r\n"},
    {kErrorInvalidHandle, "invalid handle (EBADF)\r\n"},
    {kErrorNotEnoughMemory, "out of memory (ENOMEM)\r\n"},
    {kErrorNotReady, "the device is not ready\r\n"},
    {kErrorGenFailure, "the device does not work\r\n"},
    {kErrorSharingViolation, "the file is in use by another process (sharing violation)\r\n"},
    {kErrorHandleEof, "reached the end of the file\r\n"},
    {kErrorNotSupported, "the request is not supported\r\n"},
    {kErrorInvalidParameter, "invalid argument (EINVAL)\r\n"},
    {kErrorBrokenPipe, "broken pipe (EPIPE)\r\n"},
    {kErrorInsufficientBuffer, "the data area passed is too small\r\n"},
    {kErrorBusy, "device busy (EBUSY)\r\n"},
    {kErrorFilenameTooLong, "file name too long (ENAMETOOLONG)\r\n"},
    {kErrorNoMoreItems, "no more data is available\r\n"},
    {kErrorOperationAborted, "operation aborted (ECANCELED)\r\n"},
    {kErrorIoIncomplete, "overlapped I/O event is not in a signaled state\r\n"},
    {kErrorIoPending, "overlapped I/O operation is in progress\r\n"},
    {kErrorIoDevice, "input/output error (EIO)\r\n"},
    {kErrorDeviceNotConnected, "no such device (ENODEV)\r\n"},
    {kErrorTimeout, "timed out (ETIMEDOUT)\r\n"},
};

}  // namespace

ErrorCode error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
      return kErrorBusy;
    case EINVAL:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ECANCELED:
      return kErrorOperationAborted;
    case EIO:
      return kErrorIoDevice;
    case ENODEV:
    case ENXIO:
      return kErrorDeviceNotConnected;
    case ETIMEDOUT:
      return kErrorTimeout;
    default:
      return kErrnoCodeBit | static_cast<ErrorCode>(error_number);
  }
}

bool error_message(ErrorCode code, std::string& text) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.code == code) {
      text = entry.text;
      return true;
    }
  }
  if ((code & ~0xFFFFu) != kErrnoCodeBit) return false;
  const int error_number = static_cast<int>(code & 0xFFFFu);
  const char* name = strerrorname_np(error_number);
  const char* description = strerrordesc_np(error_number);
  if (name == nullptr || description == nullptr) return false;
  text = description;
  // The C library capitalises its descriptions; ours read as lower-case
  // phrases like the rest of the table (acronyms such as "RFS" stay).
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  text += " (";
  text += name;
  text += ")\r\n";
  return true;
}

ErrorCode thread_last_error() { return last_error_code; }

void set_thread_last_error(ErrorCode code) { last_error_code = code; }

bool fail(ErrorCode code) {
  last_error_code = code;
  return false;
}

bool fail_errno(int error_number) { return fail(error_from_errno(error_number)); }

}  // namespace qv::os::linux_impl
