#include "cli/failure_cause.h"

#include "trace/debug_trace.h"

namespace qv::cli {

std::string device_failure_cause(os::ErrorCode code) {
  switch (code) {
    case 0:
      return "the device's reply holds no hexadecimal number";
    case os::kErrorNoMoreItems:
      return "no device with vendor 0525 and product a701";
    case os::kErrorAccessDenied:
      return "permission denied: add yourself to group lp";
    case os::kErrorBusy:
    case os::kErrorSharingViolation:
      return "device busy: another program has it open";
    case os::kErrorTimeout:
      return "the device did not answer in time";
    case os::kErrorOperationAborted:
      return "the transfer was cancelled";
    default:
      return last_error_text(code);
  }
}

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
