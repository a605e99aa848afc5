// quorvel-cli history: the ledger read back, one line per action with its
// start and end paired, or its chain checked (--verify).
#pragma once

#include "cli/options.h"

namespace qv::cli {

// Reads the ledger `in` names; its exit code.
int run_history(const Invocation& in);

}  // namespace qv::cli
