#include "platform/journal.h"

namespace qv::os {

// Windows has no systemd journal; a service's lines go where its streams do.
JournalStreams journal_streams() { return {}; }

bool send_journal_entry(const std::string& /*message*/, int /*priority*/,
                        const std::vector<JournalField>& /*fields*/) {
  return false;
}

}  // namespace qv::os
