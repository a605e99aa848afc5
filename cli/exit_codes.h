// The command line's exit statuses, as its --help and man page give them.
#pragma once

namespace qv::cli {

enum ExitCode : int {
  kOk = 0,
  kDeviceFailed = 1,
  kUsage = 2,
  kFileFailed = 3,
  // Output went into a closed pipe: as a shell reports a program a broken
  // pipe (signal 13) ended.
  kOutputClosed = 141,
};

}  // namespace qv::cli
