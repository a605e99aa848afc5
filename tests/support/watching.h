// quorvel-cli watch as the tests drive it: started on a simulated device
// tree, waited on until it has looked (never for a time), and stopped with
// a signal within the time a station is promised.
#pragma once

#include <string>
#include <vector>

#include "tests/support/opens.h"
#include "tests/support/process.h"

namespace qv::test {

// A stop ends the program within this long (the README's promise): a
// slower one fails the test rather than waiting for the patience to run out.
inline constexpr int kStopWithinMs = 2000;

struct Stopped {
  Outcome outcome;
  // From the signal to the program's end.
  int took_ms = -1;
};

// Sends `signal_number` to a running child and collects its end.
Stopped stop_child(Child& child, int signal_number);

// Every look for devices (and every device chosen for a run) reads the
// printer class folder ROOT/sys/class/usbmisc once: its opens, counted by
// inotify, are the sign of a look. A look has been made whole once the one
// after it has begun.
class LookCounter {
 public:
  // Makes the folder when missing. A simulator keeps a folder it found and
  // removes one it made: make it before one starts, so it outlives the
  // simulator (counting ends with the folder).
  explicit LookCounter(const std::string& root) : opens_(made_folder(root)) {}
  LookCounter(const LookCounter&) = delete;
  LookCounter& operator=(const LookCounter&) = delete;

  bool counting() const { return opens_.counting(); }
  // The looks begun so far.
  int begun() { return opens_.count(); }
  // Waits until `count` looks in all have begun; false when patience runs out.
  bool wait_begun(int count) { return opens_.wait_for(count); }
  // Waits until `whole` looks have been made whole from start to end after
  // this call.
  bool wait_whole(int whole = 1);

 private:
  static std::string made_folder(const std::string& root);
  Opens opens_;
};

// `quorvel-cli ARGS...` (a watch) on the tree at ROOT with `env` added,
// waited on until it has made its first look: the listing at its start
// (the devices it leaves alone) and one look after it are behind it.
class Watching {
 public:
  Watching(const std::string& root, const std::vector<std::string>& argv,
           const std::vector<std::string>& env, int in_fd = -1);

  // Started, and it made its first look in time.
  bool ready() const { return ready_; }
  Child& child() { return child_; }
  LookCounter& looks() { return looks_; }
  Stopped stop(int signal_number) { return stop_child(child_, signal_number); }

 private:
  LookCounter looks_;
  Child child_;
  bool ready_ = false;
};

}  // namespace qv::test
