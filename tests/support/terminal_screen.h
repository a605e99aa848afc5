// What a terminal shows after a program's output: a window of rows, the
// lines scrolled off its top, and the cursor. It takes the little of the
// terminal's language the progress board speaks (text, line ends, carriage
// returns, "cursor to the start of a line N up" and "clear to the end of the
// screen"), so a test compares what a user reads, not the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::test {

class TerminalScreen {
 public:
  TerminalScreen(std::size_t columns, std::size_t rows);

  // Applies output as the terminal would. A sequence it does not know is
  // kept as text, so that it shows up in a comparison.
  void apply(const std::string& output);

  // The window's rows, trailing blanks cut, blank rows at the bottom left out.
  std::vector<std::string> window() const;
  // The lines scrolled off the top, oldest first.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Everything a user can scroll through: the scrollback, then the window.
  std::vector<std::string> all() const;
  std::size_t cursor_row() const { return row_; }

 private:
  void new_line();
  void put(char c);

  std::size_t columns_;
  std::vector<std::string> rows_;
  std::vector<std::string> scrollback_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool wrap_pending_ = false;  // at the last column: the next character wraps
};

}  // namespace qv::test
