#include "cli/progress_board.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// How long a program that was told to stop still waits for output that
// takes nothing (a stopped terminal, a pipe nobody reads) before it ends
// without its last lines; and how long at most for output that moves
// slowly, within the stop's two seconds.
constexpr auto kStopPatience = std::chrono::milliseconds(500);
constexpr auto kStopLimit = std::chrono::milliseconds(1500);
// Where the terminal cannot tell its size.
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;

struct Row {
  std::string text;
  bool final = false;  // settled, waiting for the rows above it
  std::string before;  // a final line's trace lines, for the trace writer
};

// A final line on its way out, after its trace lines.
struct FinalLine {
  std::string before;
  std::string text;
};

}  // namespace

struct ProgressBoard::State {
  State(Write w, Size s, bool l, Write t)
      : write(std::move(w)), size(std::move(s)), live(l), trace(std::move(t)) {}

  // The screen's next text, from the rows and lines pending; the board's
  // lines on the screen afterwards in `lines_on_screen`.
  std::string compose(TerminalSize terminal) {
    const std::size_t width =
        static_cast<std::size_t>((terminal.columns > 1 ? terminal.columns : kDefaultColumns) - 1);
    // The cursor's line below the board stays free.
    const int rows_free = terminal.rows > 0 ? terminal.rows - 1 : kDefaultRows - 1;
    const std::size_t room = static_cast<std::size_t>(rows_free > 1 ? rows_free : 1);
    std::string screen;
    // Back to the board's first line, and clear from there down. The board
    // is never taller than the window, so it never goes up past the window's
    // top, which would leave rows behind in the scrollback.
    if (lines_on_screen > 0) screen += "\x1b[" + std::to_string(lines_on_screen) + "F";
    screen += "\r\x1b[J";
    // Final lines are printed once, whole: they are never gone back over,
    // so a line wider than the terminal may wrap.
    take_final_lines();
    for (const FinalLine& line : above) {
      if (!line.text.empty()) screen += line.text + "\n";
    }
    above.clear();

    std::vector<const std::string*> shown;
    std::size_t running = 0;  // rows not shown: still running, and settled
    std::size_t done = 0;
    if (rows.size() <= room) {
      for (const auto& row : rows) shown.push_back(&row.second.text);
    } else {
      // No room for all: the ones still running that fit, then how many
      // more there are.
      for (const auto& row : rows) {
        if (row.second.final) {
          ++done;
        } else if (shown.size() + 1 < room) {
          shown.push_back(&row.second.text);
        } else {
          ++running;
        }
      }
    }
    lines_on_screen = 0;
    for (const std::string* text : shown) {
      screen += (text->size() <= width ? *text : text->substr(0, width)) + "\n";
      ++lines_on_screen;
    }
    if (shown.size() < rows.size()) {
      screen += more_line(running, done).substr(0, width) + "\n";
      ++lines_on_screen;
    }
    return screen;
  }

  // The settled rows whose turn has come join the lines to print.
  void take_final_lines() {
    while (!rows.empty() && rows.begin()->second.final) {
      above.push_back(
          {std::move(rows.begin()->second.before), std::move(rows.begin()->second.text)});
      rows.erase(rows.begin());
    }
  }

  void draw_loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (!dirty) {
        if (closing) break;
        changed.wait(lock);
        continue;
      }
      const auto now = Clock::now();
      if (!urgent && !closing && now < last_draw + kRedrawEvery) {
        changed.wait_until(lock, last_draw + kRedrawEvery);
        continue;
      }
      dirty = false;
      urgent = false;
      last_draw = now;
      lock.unlock();
      const TerminalSize terminal = size ? size() : TerminalSize{};
      lock.lock();
      std::string screen;
      std::vector<FinalLine> plain;
      if (live) {
        screen = compose(terminal);
      } else {
        take_final_lines();
        plain.swap(above);
      }
      lock.unlock();
      // Each write may block for as long as the terminal is stopped.
      if (!screen.empty()) {
        write(screen);
        moved();
      }
      for (const FinalLine& line : plain) {
        if (!line.before.empty() && trace) trace(line.before);
        if (!line.text.empty()) {
          write(line.text + "\n");
          moved();
        }
      }
      lock.lock();
    }
    ended = true;
    changed.notify_all();
  }

  // The output took a write: a stop's wait for it starts again.
  void moved() {
    const std::lock_guard<std::mutex> lock(mutex);
    last_progress = Clock::now();
    changed.notify_all();
  }

  void post(bool now) {
    dirty = true;
    if (now) urgent = true;
    changed.notify_all();
  }

  const Write write;
  const Size size;
  const bool live;
  const Write trace;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, Row> rows;  // by number, top down; numbers are never reused
  int next_row = 0;
  std::vector<FinalLine> above;  // final lines not printed yet
  bool dirty = false;            // a change not drawn yet
  bool urgent = false;           // drawn without waiting for the next tenth
  bool closing = false;
  bool stopped = false;
  Clock::time_point stopped_at{};
  Clock::time_point last_progress{};  // the last write that returned
  bool ended = false;                 // the thread has drawn everything and returned
  Clock::time_point last_draw{};
  std::size_t lines_on_screen = 0;  // the board's lines on the screen now
  std::thread thread;
};

ProgressBoard::ProgressBoard(Write write, Size size, bool live, Write trace)
    : state_(std::make_shared<State>(std::move(write), std::move(size), live, std::move(trace))) {
  // The thread holds the state too: left blocked on a stopped terminal when
  // the program ends, it never writes from freed memory.
  state_->thread = std::thread([state = state_] { state->draw_loop(); });
}

ProgressBoard::~ProgressBoard() {
  const bool all_shown = finish();
  if (all_shown) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
}

bool ProgressBoard::live() const { return state_->live; }

int ProgressBoard::add(const std::string& text) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const int row = state_->next_row++;
  state_->rows.emplace(row, Row{text, false, {}});
  if (state_->live) state_->post(true);
  return row;
}

void ProgressBoard::update(int row, const std::string& text) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->rows.find(row);
  if (it == state_->rows.end() || it->second.final) return;
  it->second.text = text;
  if (state_->live) state_->post(false);
}

void ProgressBoard::settle(int row, const std::string& text, bool in_order,
                           const std::string& before) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->rows.find(row);
  if (it == state_->rows.end() || it->second.final) return;
  if (in_order) {
    it->second = Row{text, true, before};
  } else {
    state_->rows.erase(it);
    state_->above.push_back({before, text});
  }
  state_->post(true);
}

void ProgressBoard::stop() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->stopped) return;
  state_->stopped = true;
  state_->stopped_at = Clock::now();
  state_->changed.notify_all();
}

bool ProgressBoard::finish() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.closing = true;
  s.changed.notify_all();
  for (;;) {
    if (s.ended) return true;
    if (!s.stopped) {
      s.changed.wait(lock);
      continue;
    }
    // Output that still moves is waited for, up to the limit.
    const auto deadline = std::min(std::max(s.stopped_at, s.last_progress) + kStopPatience,
                                   s.stopped_at + kStopLimit);
    if (Clock::now() >= deadline) return false;
    s.changed.wait_until(lock, deadline);
  }
}

std::string ProgressBoard::more_line(std::size_t running, std::size_t done) {
  std::string line = "...";
  if (running > 0) line += " " + std::to_string(running) + " more running";
  if (running > 0 && done > 0) line += ",";
  if (done > 0) line += " " + std::to_string(done) + " done";
  return line;
}

}  // namespace qv::cli
