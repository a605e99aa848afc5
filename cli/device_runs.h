// Runs on several devices at once (--device all, watch), a thread each. A
// thread is joined as soon as its run ends, so a watch left running for
// weeks holds only the runs under way. A stop reaches every run through its
// channel's cancel, which ends the transfer under way and every later one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "usb/usb_channel.h"

namespace qv::cli {

class DeviceRuns {
  struct Run;

 public:
  // What a run sees of the rest.
  class Control {
   public:
    // The run's channel, reached by a stop from now on (at once, when the
    // stop came already); detach() before the channel goes.
    void attach(usb::CUSB& channel);
    void detach();
    bool stopped() const;
    // Waits `pause` unless a stop comes first; false when it came.
    bool pause(std::chrono::milliseconds pause);

   private:
    friend class DeviceRuns;
    Control(DeviceRuns& runs, Run& run) : runs_(runs), run_(run) {}
    DeviceRuns& runs_;
    Run& run_;
  };

  DeviceRuns();
  ~DeviceRuns();  // waits for every run
  DeviceRuns(const DeviceRuns&) = delete;
  DeviceRuns& operator=(const DeviceRuns&) = delete;

  // Runs `work` on a thread of its own; where no thread can be had, here
  // and now, so the device is still served.
  void start(const std::function<void(Control&)>& work);
  // Cancels the transfers of every run under way and of every run to come.
  void stop();
  bool stopped() const;
  // Waits until every run has ended and its thread is joined.
  void wait_all();
  // Runs under way, or ended and not joined yet.
  std::size_t count() const;

 private:
  struct Run {
    std::thread thread;
    usb::CUSB* channel = nullptr;  // while its transfers may be under way
    bool ended = false;
  };
  void end(Run& run);
  void join_ended();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Run> runs_;  // a list: each run keeps its place while others go
  bool stopped_ = false;
  bool closing_ = false;
  std::thread joiner_;  // joins each run's thread once it has ended
};

}  // namespace qv::cli
