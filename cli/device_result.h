// What one command did on one device: what the commands hand the results
// writer, which alone turns it into text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "usb/listed_device.h"

namespace qv::cli {

struct IntervalNumbers {
  long hours = 0;
  long minutes = 0;
  long seconds = 0;
};

// How far a send got.
struct SendCourse {
  int done = 0;                   // repetitions the device took
  int repeat = 0;                 // repetitions asked for
  std::uint64_t block_bytes = 0;  // bytes in each
  double seconds = 0;             // from the start of the send to its end
  std::string sha256;             // of the bytes loaded (hex); empty when unknown
};

struct DeviceResult {
  std::optional<usb::ListedDevice> device;  // none: no device was found
  int exit_code = kOk;
  std::string failure;  // the one-line failure, when it failed (see cut_off)
  // Cancelled because the program was told to stop (Ctrl-C, SIGTERM): the
  // failure is then how far it got (failure_text), not a text of its own.
  bool cut_off = false;
  std::optional<IntervalNumbers> interval;  // what a read got
  std::optional<SendCourse> send;           // what a send did
  // A write's check: what the device read back, and whether it matched
  // (none: not checked, --no-verify or the write failed).
  std::optional<IntervalNumbers> read_back;
  std::optional<bool> verified;
  // When the result came (UTC, as the ledger writes it); empty if unknown.
  std::string time;
  // The action ran but its end record could not be written: why.
  std::string unrecorded;

  bool ok() const { return exit_code == kOk; }
};

}  // namespace qv::cli
