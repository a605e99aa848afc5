/*
 * Brings errno values, libusb return codes and libusb transfer statuses into one ErrorCode space
 * by table lookup, and turns such a code back into text. An errno without a row is packed into the
 * code itself, so error_message can still recover and name it. The fail functions put the result
 * in a per-thread slot that thread_last_error reads, which keeps one thread's failure from
 * overwriting another's.
 */
#include "platform/linux/errors.h"

#include <libusb.h>

#include <cerrno>
#include <cstring>

#include "platform/ascii_case.h"

namespace qv::os::linux_impl {
namespace {

// Holds its value until the same thread sets it again; nothing here clears it on success, so it
// means something only right after a call that failed.
thread_local ErrorCode last_error_code = kErrorSuccess;

// Fills the unused slots of a row. The system's errno values are never negative, so a real one
// cannot match it.
constexpr int kNoErrno = -1;

// One row per code: the errno values that become it (none for the codes only
// the backend itself reports) and its text. The errno name stays visible in
// the text so a trace line still tells which kernel error was behind a code.
struct ErrorEntry {
  ErrorCode code;
  // Two slots let a pair of errno values share a code: ENODEV and ENXIO both become
  // kErrorDeviceNotConnected. The way back is by code alone, so the row's one text serves both.
  int errnos[2];
  const char* text;
};

constexpr ErrorEntry kErrors[] = {
    {kErrorSuccess, {0, kNoErrno}, "the operation completed successfully\r\n"},
    {kErrorFileNotFound, {ENOENT, kNoErrno}, "no such file or directory (ENOENT)\r\n"},
    {kErrorPathNotFound, {ENOTDIR, kNoErrno}, "not a directory (ENOTDIR)\r\n"},
    {kErrorAccessDenied, {EACCES, EPERM}, "permission denied (EACCES)\r\n"},
    {kErrorInvalidHandle, {EBADF, kNoErrno}, "invalid handle (EBADF)\r\n"},
    {kErrorNotEnoughMemory, {ENOMEM, kNoErrno}, "out of memory (ENOMEM)\r\n"},
    {kErrorNotReady, {kNoErrno, kNoErrno}, "the device is not ready\r\n"},
    {kErrorGenFailure, {kNoErrno, kNoErrno}, "the device does not work\r\n"},
    {kErrorSharingViolation,
     {kNoErrno, kNoErrno},
     "the file is in use by another process (sharing violation)\r\n"},
    {kErrorHandleEof, {kNoErrno, kNoErrno}, "reached the end of the file\r\n"},
    {kErrorNotSupported, {kNoErrno, kNoErrno}, "the request is not supported\r\n"},
    {kErrorInvalidParameter, {EINVAL, kNoErrno}, "invalid argument (EINVAL)\r\n"},
    {kErrorBrokenPipe, {EPIPE, kNoErrno}, "broken pipe (EPIPE)\r\n"},
    {kErrorInsufficientBuffer, {kNoErrno, kNoErrno}, "the data area passed is too small\r\n"},
    {kErrorBusy, {EBUSY, kNoErrno}, "device busy (EBUSY)\r\n"},
    {kErrorFilenameTooLong, {ENAMETOOLONG, kNoErrno}, "file name too long (ENAMETOOLONG)\r\n"},
    {kErrorNoMoreItems, {kNoErrno, kNoErrno}, "no more data is available\r\n"},
    {kErrorOperationAborted, {ECANCELED, kNoErrno}, "operation aborted (ECANCELED)\r\n"},
    {kErrorIoIncomplete,
     {kNoErrno, kNoErrno},
     "overlapped I/O event is not in a signaled state\r\n"},
    {kErrorIoPending, {kNoErrno, kNoErrno}, "overlapped I/O operation is in progress\r\n"},
    {kErrorIoDevice, {EIO, kNoErrno}, "input/output error (EIO)\r\n"},
    {kErrorDeviceNotConnected, {ENODEV, ENXIO}, "no such device (ENODEV)\r\n"},
    {kErrorTimeout, {ETIMEDOUT, kNoErrno}, "timed out (ETIMEDOUT)\r\n"},
};

// libusb's own codes, for the raw USB path (usb_device.cpp), in the same
// code space. A stall or a babbling device is an I/O error, as the printer
// driver reports it.
struct LibusbEntry {
  int libusb_code;
  ErrorCode code;
};

constexpr LibusbEntry kLibusbErrors[] = {
    {LIBUSB_SUCCESS, kErrorSuccess},
    {LIBUSB_ERROR_IO, kErrorIoDevice},
    {LIBUSB_ERROR_INVALID_PARAM, kErrorInvalidParameter},
    {LIBUSB_ERROR_ACCESS, kErrorAccessDenied},
    {LIBUSB_ERROR_NO_DEVICE, kErrorDeviceNotConnected},
    {LIBUSB_ERROR_NOT_FOUND, kErrorFileNotFound},
    {LIBUSB_ERROR_BUSY, kErrorBusy},
    {LIBUSB_ERROR_TIMEOUT, kErrorTimeout},
    {LIBUSB_ERROR_OVERFLOW, kErrorIoDevice},
    {LIBUSB_ERROR_PIPE, kErrorIoDevice},
    {LIBUSB_ERROR_INTERRUPTED, kErrorOperationAborted},
    {LIBUSB_ERROR_NO_MEM, kErrorNotEnoughMemory},
    {LIBUSB_ERROR_NOT_SUPPORTED, kErrorNotSupported},
};

// Transfer statuses need a table of their own: they count up from 0, while libusb's error codes
// are negative.
constexpr LibusbEntry kTransferStatuses[] = {
    {LIBUSB_TRANSFER_COMPLETED, kErrorSuccess},
    {LIBUSB_TRANSFER_ERROR, kErrorIoDevice},
    {LIBUSB_TRANSFER_TIMED_OUT, kErrorTimeout},
    {LIBUSB_TRANSFER_CANCELLED, kErrorOperationAborted},
    {LIBUSB_TRANSFER_STALL, kErrorIoDevice},
    {LIBUSB_TRANSFER_NO_DEVICE, kErrorDeviceNotConnected},
    {LIBUSB_TRANSFER_OVERFLOW, kErrorIoDevice},
};

// Taking the array by reference lets the compiler deduce N, so tables of different lengths share
// this one search.
template <std::size_t N>
ErrorCode from_libusb_table(const LibusbEntry (&table)[N], int value) {
  for (const LibusbEntry& entry : table) {
    if (entry.libusb_code == value) return entry.code;
  }
  // A value without a row, such as LIBUSB_ERROR_OTHER, must still come out as a failure, never as
  // success.
  return kErrorGenFailure;
}

}  // namespace

ErrorCode error_from_libusb(int libusb_error) {
  return from_libusb_table(kLibusbErrors, libusb_error);
}

ErrorCode error_from_usb_transfer(int transfer_status) {
  return from_libusb_table(kTransferStatuses, transfer_status);
}

ErrorCode error_from_errno(int error_number) {
  for (const ErrorEntry& entry : kErrors) {
    for (int mapped : entry.errnos) {
      if (mapped == error_number) return entry.code;
    }
  }
  // ENOSPC (28) has no row, so it becomes kErrnoCodeBit | 28 and its number survives for
  // error_message to unpack.
  return kErrnoCodeBit | static_cast<ErrorCode>(error_number);
}

bool error_message(ErrorCode code, std::string& text) {
  for (const ErrorEntry& entry : kErrors) {
    if (entry.code == code) {
      text = entry.text;
      return true;
    }
  }
  // Lets through just the codes error_from_errno packs: with the low 16 bits masked off,
  // kErrnoCodeBit alone must remain. For kErrnoCodeBit | 28 the number below is 28 again, and the
  // text becomes "no space left on device (ENOSPC)".
  if ((code & ~0xFFFFu) != kErrnoCodeBit) return false;
  const int error_number = static_cast<int>(code & 0xFFFFu);
  const char* name = strerrorname_np(error_number);
  const char* description = strerrordesc_np(error_number);
  // Both calls return null for a number the C library does not know; text has not been touched by
  // then, so the caller keeps what it had.
  if (name == nullptr || description == nullptr) return false;
  text = description;
  // The C library capitalises its descriptions; ours read as lower-case
  // phrases like the rest of the table (acronyms such as "RFS" stay).
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = ascii_lower(text[0]);
  }
  text += " (";
  text += name;
  text += ")\r\n";
  return true;
}

ErrorCode thread_last_error() { return last_error_code; }

void set_thread_last_error(ErrorCode code) { last_error_code = code; }

// The constant false lets a bool function record its error and return in one statement.
bool fail(ErrorCode code) {
  last_error_code = code;
  return false;
}

bool fail_errno(int error_number) { return fail(error_from_errno(error_number)); }

}  // namespace qv::os::linux_impl
