#include "cli/stop_listener.h"

#include <utility>

namespace qv::cli {

StopListener::StopListener(os::StopSignals& signals, std::function<void()> on_stop)
    : signals_(signals), thread_([this, on_stop = std::move(on_stop)] {
        if (!signals_.wait()) return;
        requested_ = true;
        on_stop();
        if (signals_.wait()) signals_.end_now();
      }) {}

StopListener::~StopListener() {
  signals_.release();
  thread_.join();
}

}  // namespace qv::cli
