// The command line's exit statuses, as its --help and man page give them.
#pragma once

namespace qv::cli {

enum ExitCode : int { kOk = 0, kDeviceFailed = 1, kUsage = 2, kFileFailed = 3 };

}  // namespace qv::cli
