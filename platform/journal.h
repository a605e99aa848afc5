// The system journal, for a program that runs as a service: whether systemd
// connected its standard streams there, and a way to hand the journal an
// entry with fields of its own, which a plain line on a stream cannot carry.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv::os {

// Which standard streams are the journal's: systemd names the one it
// connected in JOURNAL_STREAM ("DEVICE:INODE"), and a stream the program
// was started with elsewhere (a redirect inside the unit) is not it.
struct JournalStreams {
  bool output = false;  // standard output
  bool error = false;   // standard error
};
JournalStreams journal_streams();

// NAME=value; NAME in capitals, digits and '_', not starting with '_'.
using JournalField = std::pair<std::string, std::string>;

// Sends one entry: MESSAGE, PRIORITY (syslog's, 0-7), the program's name as
// SYSLOG_IDENTIFIER and the fields. False where there is no journal or it
// did not take the entry (always on Windows); the caller then still has
// its plain line to print.
bool send_journal_entry(const std::string& message, int priority,
                        const std::vector<JournalField>& fields);

}  // namespace qv::os
