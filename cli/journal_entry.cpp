#include "cli/journal_entry.h"

#include "cli/results_writer.h"

namespace qv::cli {

JournalEntry journal_entry(const DeviceResult& result, const std::string& action,
                           const std::string& line) {
  JournalEntry entry;
  entry.message = line;
  const char* outcome = "ok";
  const char* id = kMessageIdDone;
  if (result.cut_off) {
    outcome = "cancelled";
    id = kMessageIdCutOff;
    entry.priority = 4;
  } else if (!result.ok()) {
    outcome = "failed";
    id = kMessageIdFailed;
    entry.priority = 3;
  }
  entry.fields.emplace_back("MESSAGE_ID", id);
  if (result.device) {
    entry.fields.emplace_back("QUORVEL_DEVICE", device_name(*result.device));
    // A field with no value says nothing; one the system cannot tell is left out.
    if (!result.device->usb_serial.empty()) {
      entry.fields.emplace_back("QUORVEL_USB_SERIAL", result.device->usb_serial);
    }
    if (!result.device->port.empty())
      entry.fields.emplace_back("QUORVEL_PORT", result.device->port);
  }
  entry.fields.emplace_back("QUORVEL_ACTION", action);
  entry.fields.emplace_back("QUORVEL_RESULT", outcome);
  // A send's file, as the ledger has it: which firmware the device got.
  if (result.send && !result.send->sha256.empty()) {
    entry.fields.emplace_back("QUORVEL_SHA256", result.send->sha256);
  }
  return entry;
}

}  // namespace qv::cli
