// One place where errno values become the system error codes the rest of the
// system speaks (the Windows code space), and where those codes get their text.
#pragma once

#include <string>

#include "platform/os.h"

namespace qv::os::linux_impl {

// Marks a code that carries a raw errno no table entry covers, so the value is
// never lost on its way to a trace line.
inline constexpr ErrorCode kErrnoCodeBit = 0x20000000u;

ErrorCode error_from_errno(int error_number);
// libusb's error codes (negative) and the status of a libusb transfer.
ErrorCode error_from_libusb(int libusb_error);
ErrorCode error_from_usb_transfer(int transfer_status);

// Readable text ending in "\r\n" like the system texts the trace was built
// around; false when the code has none so the caller's fallback text is used.
bool error_message(ErrorCode code, std::string& text);

ErrorCode thread_last_error();
void set_thread_last_error(ErrorCode code);

// Record `code` as the calling thread's last error; always false, so a failing
// path reads `return fail(code);`.
bool fail(ErrorCode code);
bool fail_errno(int error_number);

}  // namespace qv::os::linux_impl
