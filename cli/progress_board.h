// Lines a terminal redraws in place, one for each device being served, so a
// long send on many devices shows how each is doing. Only for a terminal
// that takes cursor moves; elsewhere results are written once, when final.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qv::cli {

class ProgressBoard {
 public:
  // `columns`: the terminal's width; each row is cut to fit it, so that a
  // row is one line and the board knows how far up to go to redraw it.
  ProgressBoard(std::FILE* out, int columns);
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // A new row below the others; its number for the calls below.
  int add(const std::string& text);
  // New text for a row; drawn at most ten times a second.
  void update(int row, const std::string& text);
  // A row's last text. `keep`: it stays where it is (every device's row of
  // --device all, in list order); otherwise it is printed above the rows
  // still under way and leaves the board (watch).
  void settle(int row, const std::string& text, bool keep);
  // Draws what is pending now.
  void flush();

 private:
  void draw_locked(bool now);
  std::string fitted(const std::string& text) const;

  std::FILE* out_;
  std::size_t columns_;
  std::mutex mutex_;
  // The rows on the board, by number, top down; numbers are never reused.
  std::map<int, std::string> rows_;
  int next_row_ = 0;
  std::vector<std::string> above_;  // settled lines not printed yet
  std::size_t drawn_ = 0;           // board lines on the screen now
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace qv::cli
