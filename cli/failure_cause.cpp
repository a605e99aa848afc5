/*
 * Words a failed request in three steps, the first match returning: where it failed, then codes
 * that read the same for an open or a transfer, then codes worded for a transfer once a failed
 * open is ruled out. Moving a case between the steps therefore changes which line the user gets.
 * Nothing is kept between calls, and a code without words of its own falls back on the system's
 * text.
 */
#include "cli/failure_cause.h"

#include "platform/advice.h"
#include "trace/debug_trace.h"

namespace qv::cli {
namespace {

constexpr char kNotConnected[] = "USB not connected. (no device with vendor 0525 and product a701)";

// When the system has no text for the code, the line stands alone, without empty parentheses.
std::string with_detail(const std::string& line, os::ErrorCode code) {
  const std::string detail = last_error_text(code);
  return detail.empty() ? line : line + " (" + detail + ")";
}

}  // namespace

std::string device_failure_line(const usb::Failure& failure, const std::string& selector,
                                bool still_present) {
  using Where = usb::Failure::Where;
  const os::ErrorCode code = failure.code;
  switch (failure.where) {
    case Where::kNotChosen:
      if (!selector.empty()) {
        return "No device \"" + selector +
               "\" among those connected (quorvel-cli list shows them).";
      }
      return kNotConnected;
    case Where::kNoDevice:
      return kNotConnected;
    case Where::kReply:
      return "Reply not understood: it holds no hexadecimal number.";
    default:
      break;
  }
  // Comes before the kNotOpened check, so a node that refused to open because it is busy is called
  // busy, not just present but not opened.
  switch (code) {
    case os::kErrorNoMoreItems:
      return kNotConnected;
    case os::kErrorAccessDenied: {
      const std::string advice = os::permission_advice();
      if (advice.empty()) return "Permission denied on the device.";
      return "Permission denied on the device: " + advice + ".";
    }
    case os::kErrorBusy:
    case os::kErrorSharingViolation:
      return "Device busy: another program has it open.";
    default:
      break;
  }
  // Listed but not opened (a node missing, a driver refusing).
  if (failure.where == Where::kNotOpened) {
    return with_detail("Device present but not opened.", code);
  }
  switch (code) {
    case os::kErrorTimeout:
      return "No answer from the device in time.";
    case os::kErrorOperationAborted:
      return "Transfer cancelled.";
    case os::kErrorDeviceNotConnected:
      // Also what reads that keep coming back empty end with.
      if (still_present) return "No reply from the device: its reads came back empty.";
      return "Device unplugged during the transfer.";
    // With kErrorGenFailure, a device no longer listed gives the unplugged line; one still listed
    // gives the input/output line with the system's text.
    case os::kErrorBrokenPipe:
    case os::kErrorFileNotFound:
    case os::kErrorPathNotFound:
    case os::kErrorGenFailure:
    case os::kErrorIoDevice:
    case os::kErrorNoData:  // the simulated device's pipes, their other end gone
    case os::kErrorPipeNotConnected:
      // A terminal hung up, a driver's "gone", a bare I/O error: whether the
      // device is still there tells which it was.
      if (!still_present) return "Device unplugged during the transfer.";
      return with_detail("Input/output error on the device.", code);
    default:
      return with_detail("Device failure.", code);
  }
}

std::string empty_file_line(const std::string& path) { return path + " is empty: nothing sent."; }

// Gives a bare cause, since load_shared_file sets it in parentheses after the path: "a.bin can not
// be opened. (another program is writing it)".
std::string file_failure_cause(os::ErrorCode code) {
  switch (code) {
    case os::kErrorSharingViolation:
      return "another program is writing it";
    case os::kErrorFilenameTooLong:
      return "the path is longer than 255 characters";
    default:
      return last_error_text(code);
  }
}

}  // namespace qv::cli
