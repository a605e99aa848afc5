// How the system asks a program to stop, taken in one place and never in a
// signal handler that touches the program's state. Linux: SIGINT, SIGTERM
// and SIGHUP, blocked in every thread and taken with sigwait(). Windows:
// Ctrl+C, Ctrl+Break and the console closing, through a console control
// handler that only counts them.
#pragma once

#include <memory>
#include <string>

namespace qv::os {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Takes the requests from now on. On Linux call it before the program
  // starts any thread, so that every thread inherits the blocked signals.
  // False, with `error` saying why, when it cannot.
  bool take(std::string* error);

  // Blocks until a stop is asked for (true; each request returns once), or
  // until release() (false, now and for every later call).
  bool wait();
  // From any thread: ends the wait under way, and every later one, with
  // false. For a program that is done without being asked to stop.
  void release();

  // From any thread: a stop the program asks of itself, because its output
  // went into a closed pipe. A request like the system's (once, however
  // often it is asked), with the exit status of a broken pipe (141).
  void request_from_inside();

  // Ends the program at once, as the last request would have ended it had
  // nobody taken it: a second Ctrl-C.
  [[noreturn]] void end_now();
  // The exit status of a program that stopped on the last request: 128 and
  // the signal's number as a shell reports it (130 for Ctrl-C).
  int exit_status() const;

  // The program has wound down after a stop. Windows holds a closing
  // console open until then (a few seconds at most), so what the program
  // prints on the way out is not lost.
  void done();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::os
