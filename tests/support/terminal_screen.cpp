/*
 * Replays output one character at a time onto a grid of rows padded with blanks to full width.
 * apply() acts on line ends, returns and two escape sequences, and hands other characters to
 * put(), which calls new_line() when a wrap is due. Cursor and pending wrap carry over from one
 * apply() to the next.
 */
#include "tests/support/terminal_screen.h"

#include <cstdlib>

namespace qv::test {
namespace {

std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

TerminalScreen::TerminalScreen(std::size_t columns, std::size_t rows)
    : columns_(columns), rows_(rows, std::string(columns, ' ')) {}

void TerminalScreen::new_line() {
  // Clearing the flag makes a full row followed by a line end move down one row, not two: with 3
  // columns, "abc\nd" puts d directly below a.
  wrap_pending_ = false;
  if (row_ + 1 < rows_.size()) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays put and the rows shift up, so their number never changes.
  scrollback_.push_back(trimmed(rows_.front()));
  rows_.erase(rows_.begin());
  rows_.emplace_back(columns_, ' ');
}

void TerminalScreen::put(char c) {
  if (wrap_pending_) {
    new_line();
    column_ = 0;
  }
  rows_[row_][column_] = c;
  if (column_ + 1 < columns_) {
    ++column_;
  } else {
    wrap_pending_ = true;
  }
}

void TerminalScreen::apply(const std::string& output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\n') {
      // A terminal's output processing turns a line end into CR LF.
      new_line();
      column_ = 0;
    } else if (c == '\r') {
      column_ = 0;
      wrap_pending_ = false;
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
      if (end >= output.size()) break;
      const std::string digits = output.substr(i + 2, end - i - 2);
      const std::size_t n = digits.empty() ? 1 : std::strtoul(digits.c_str(), nullptr, 10);
      const char command = output[end];
      if (command == 'F') {  // up n lines, to their start; never past the top
        // The comparison comes first because the subtraction is unsigned: from row 2, n = 5 gives
        // 0 instead of wrapping round.
        row_ = n > row_ ? 0 : row_ - n;
        column_ = 0;
        wrap_pending_ = false;
      } else if (command == 'J' && (digits.empty() || digits == "0")) {
        rows_[row_].replace(column_, std::string::npos, columns_ - column_, ' ');
        for (std::size_t r = row_ + 1; r < rows_.size(); ++r) rows_[r].assign(columns_, ' ');
      } else {
        // An unknown "ESC[2K" appears as "^[2K", taking up columns like other text.
        for (std::size_t k = i; k <= end; ++k) put(output[k] == '\x1b' ? '^' : output[k]);
      }
      i = end;
    } else {
      put(c);
    }
  }
}

std::vector<std::string> TerminalScreen::window() const {
  std::vector<std::string> shown;
  for (const std::string& row : rows_) shown.push_back(trimmed(row));
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  return shown;
}

std::vector<std::string> TerminalScreen::all() const {
  std::vector<std::string> lines = scrollback_;
  for (const std::string& row : window()) lines.push_back(row);
  return lines;
}

}  // namespace qv::test
