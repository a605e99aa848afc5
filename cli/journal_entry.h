// A device's result as the journal takes it under systemd: the line people
// read, a priority, and fields a technician selects by
// (journalctl -u quorvel-watch QUORVEL_DEVICE=QV0001), with a MESSAGE_ID
// for each kind of result so a monitor can match one without parsing text.
#pragma once

#include <string>
#include <vector>

#include "cli/device_result.h"
#include "platform/journal.h"

namespace qv::cli {

// Fixed for good: the journal's catalogue and monitors key on them.
inline constexpr const char* kMessageIdDone = "3c6a539708c24b9f88d73a3a1ff16fcc";
inline constexpr const char* kMessageIdFailed = "20adb40ac9d142658ad573fc86798c5d";
inline constexpr const char* kMessageIdCutOff = "ab8e18799b9a4694ad1b0f940fcb059c";

struct JournalEntry {
  std::string message;
  int priority = 6;  // syslog's: 6 info, 4 warning, 3 error
  std::vector<os::JournalField> fields;
};

// `action`: read, write or send; `line`: the device's line as printed.
JournalEntry journal_entry(const DeviceResult& result, const std::string& action,
                           const std::string& line);

}  // namespace qv::cli
