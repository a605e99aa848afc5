// Takes the stop requests (Ctrl-C, SIGTERM) on a thread of its own while the
// devices run (--device all, watch): the first calls `on_stop`, a second
// ends the program at once.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/stop_signals.h"

namespace qv::cli {

class StopListener {
 public:
  // `signals`: taken already, before any thread of the program started.
  StopListener(os::StopSignals& signals, std::function<void()> on_stop);
  ~StopListener();  // lets go of the signals and waits for its thread
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

  // Whether a stop came.
  bool requested() const { return requested_; }

 private:
  os::StopSignals& signals_;
  std::atomic<bool> requested_{false};
  std::thread thread_;
};

}  // namespace qv::cli
