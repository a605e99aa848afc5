// One Read or one Write of the device's interval time, run on a worker thread
// of its own (or straight from the command line).
#pragma once

#include <cstdint>

#include "ops/form.h"
#include "usb/request_status.h"

namespace qv::ops {

enum class TransferDirection : int { Read = 0, Write = 1 };

inline constexpr std::uint32_t kPauseAfterTransferMs = 1000;

// Returns 1 on success, 0 on failure, and why in *failure when asked. The
// direction travels with the worker, so a later click cannot change a
// transfer already under way.
unsigned Quorvel_Thread(QuorvelForm& form, TransferDirection direction,
                        usb::Failure* failure = nullptr);

}  // namespace qv::ops
