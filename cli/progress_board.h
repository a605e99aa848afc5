// Lines a terminal redraws in place, one for each device being served, so a
// long send on many devices shows how each is doing. Only for a terminal
// that takes cursor moves; elsewhere (not `live`) it writes only the final
// lines, once each, in the same order.
//
// The board draws from a thread of its own. The devices' threads only post
// their state and never wait for the output: a terminal stopped with Ctrl-S
// (or a pipe whose reader has stopped reading) holds up the drawing, never
// a transfer or a stop.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qv::cli {

// A terminal's size; 0 where it cannot tell.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

class ProgressBoard {
 public:
  // Puts text on the terminal; may block for as long as the terminal does.
  // Called on the board's thread only; it must hold no lock that others
  // take (the C library's streams: write past them), since the program may
  // end while it is blocked.
  using Write = std::function<void(const std::string&)>;
  // The terminal's size now, asked before each drawing (a window resized
  // meanwhile gets rows that fit it).
  using Size = std::function<TerminalSize()>;

  // `live`: rows redrawn in place (a terminal that takes cursor moves);
  // otherwise only the final lines, and `size` may be empty. `trace`, when
  // not live: writes the trace lines that come before a final line (on
  // their own stream), on the board's thread too.
  ProgressBoard(Write write, Size size, bool live = true, Write trace = {});
  // finish(), then lets the thread go.
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  bool live() const;

  // A new row below the others; its number for the calls below.
  int add(const std::string& text);
  // New text for a row; drawn at most ten times a second.
  void update(int row, const std::string& text);
  // A row's final line, printed once and whole (however wide) above the
  // rows still under way. `in_order`: it waits for the rows above it to
  // settle first, so final lines come in the board's order (--device all,
  // list order); otherwise it goes up at once (watch). `before`: its trace
  // lines (not live), written just before it. An empty text prints no line
  // (one the journal took in its place).
  void settle(int row, const std::string& text, bool in_order, const std::string& before = {});

  // A stop was asked for: from now on finish() waits for output that takes
  // nothing only a moment.
  void stop();
  // Draws what is pending and waits until the output has taken it: as long
  // as it takes, or after stop() until it has taken nothing for half a
  // second (1.5 s at most). False when it did not take it all; the board's
  // thread is then left blocked in its write until the program ends, and
  // nothing else may write to that output.
  bool finish();

  // The line that stands for the rows a terminal has no room for: those
  // still running, and those settled that wait for the rows above them
  // ("... 7 more running, 2 done").
  static std::string more_line(std::size_t running, std::size_t done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::cli
