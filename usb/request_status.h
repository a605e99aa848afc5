// What a device request gives back: success, or why it failed. The transfer
// logic only asks whether it worked; the command line tells the user why.
#pragma once

#include <cstdint>

#include "platform/os.h"

namespace qv::usb {

struct Failure {
  enum class Where : std::uint8_t {
    kNowhere,    // it did not fail
    kNoDevice,   // no interface of vendor 0525, product a701 is present
    kNotChosen,  // some are, but none is the one chosen (set_device_selector)
    kNotOpened,  // the chosen one is listed but would not open: `code`
    kPipe,       // its pipe would not open: `code`
    kTransfer,   // a read or write failed, or was cancelled: `code`
    kReply,      // the reply held no hexadecimal number
  };
  Where where = Where::kNowhere;
  os::ErrorCode code = 0;  // the system's error, where there was one
};

class Status {
 public:
  Status() = default;  // success
  Status(Failure::Where where, os::ErrorCode code) : failure_{where, code} {}

  explicit operator bool() const { return failure_.where == Failure::Where::kNowhere; }
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_;
};

}  // namespace qv::usb
