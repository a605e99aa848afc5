/*
 * Keeps a block of status rows on a terminal and repaints it whole on each draw. The public calls
 * change rows_ and above_ under mutex_, then draw_locked(), which needs that lock held, writes the
 * screen. add(), settle() and flush() draw at once; update() may skip the draw and leave its text
 * for the next one.
 */
#include "cli/progress_board.h"

namespace qv::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

// A width of 80 gives 79 usable columns, and so does a width of 1 or less.
ProgressBoard::ProgressBoard(std::FILE* out, int columns)
    // The last column left free: a terminal that wraps at the edge would
    // otherwise count a full row as two.
    : out_(out), columns_(columns > 1 ? static_cast<std::size_t>(columns) - 1 : 79) {}

int ProgressBoard::add(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const int row = next_row_++;
  rows_.emplace(row, text);
  draw_locked(true);
  return row;
}

void ProgressBoard::update(int row, const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = rows_.find(row);
  if (it == rows_.end()) return;
  it->second = text;
  draw_locked(false);
}

void ProgressBoard::settle(int row, const std::string& text, bool keep) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = rows_.find(row);
  if (it == rows_.end()) return;
  if (keep) {
    it->second = text;
  } else {
    rows_.erase(it);
    above_.push_back(text);
  }
  draw_locked(true);
}

void ProgressBoard::flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  draw_locked(true);
}

std::string ProgressBoard::fitted(const std::string& text) const {
  return text.size() <= columns_ ? text : text.substr(0, columns_);
}

void ProgressBoard::draw_locked(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - last_draw_ < kRedrawEvery) return;
  last_draw_ = at;
  std::string screen;
  // Back to the board's first line, and clear from there down.
  if (drawn_ > 0) screen += "\x1b[" + std::to_string(drawn_) + "F";
  screen += "\r\x1b[J";
  // Settled lines are not counted in drawn_, so the next redraw starts below them and they stay on
  // the screen.
  for (const std::string& line : above_) screen += line + "\n";
  above_.clear();
  drawn_ = 0;
  for (const auto& row : rows_) {
    screen += fitted(row.second) + "\n";
    ++drawn_;
  }
  std::fwrite(screen.data(), 1, screen.size(), out_);
  std::fflush(out_);
}

}  // namespace qv::cli
