// The progress board as a user sees it: what a terminal's screen holds after
// the board's output, never the bytes it wrote.
#include "cli/progress_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_screen.h"

namespace qv::test {
namespace {

using cli::ProgressBoard;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// A terminal of the given size that the board draws on; `blocked` holds
// every write until let go, as a terminal stopped with Ctrl-S does.
struct Terminal {
  Terminal(std::size_t width, std::size_t height)
      : columns(width), rows(height), screen(width, height) {}

  ProgressBoard::Write writer() {
    return [this](const std::string& text) {
      std::unique_lock<std::mutex> lock(mutex);
      ++writing;
      changed.notify_all();
      changed.wait(lock, [this] { return !blocked; });
      --writing;
      screen.apply(text);
      ++writes;
      changed.notify_all();
    };
  }
  ProgressBoard::Size sizer() const {
    return [this] { return cli::TerminalSize{static_cast<int>(columns), static_cast<int>(rows)}; };
  }
  void block(bool on) {
    const std::lock_guard<std::mutex> lock(mutex);
    blocked = on;
    changed.notify_all();
  }
  bool wait_for_a_blocked_write() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return writing > 0; });
  }
  // Waits until the screen's window is `expected` (true), or for a fault's
  // patience (false).
  bool comes_to(const Lines& expected) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return screen.window() == expected; });
  }
  Lines all() {
    const std::lock_guard<std::mutex> lock(mutex);
    return screen.all();
  }
  Lines window() {
    const std::lock_guard<std::mutex> lock(mutex);
    return screen.window();
  }
  Lines scrollback() {
    const std::lock_guard<std::mutex> lock(mutex);
    return screen.scrollback();
  }
  int write_count() {
    const std::lock_guard<std::mutex> lock(mutex);
    return writes;
  }

  const std::size_t columns;
  const std::size_t rows;
  std::mutex mutex;
  std::condition_variable changed;
  TerminalScreen screen;
  bool blocked = false;
  int writing = 0;
  int writes = 0;
};

std::string device(int i) { return "QV000" + std::to_string(i); }

// The rows a line takes on a terminal `columns` wide, as the screen shows them.
Lines wrapped(const std::string& line, std::size_t columns) {
  Lines rows;
  for (std::size_t at = 0; at < line.size(); at += columns) {
    std::string row = line.substr(at, columns);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

TEST(TerminalScreenModel, FollowsTheBoardsMovesAndScrollsAtTheBottom) {
  TerminalScreen screen(10, 3);
  screen.apply("a\nb\nc\n");  // the third line end scrolls "a" away
  EXPECT_EQ(screen.scrollback(), Lines({"a"}));
  EXPECT_EQ(screen.window(), Lines({"b", "c"}));
  screen.apply("\x1b[2F\r\x1b[Jx\n");
  EXPECT_EQ(screen.window(), Lines({"x"}));
  screen.apply("\x1b[9F0123456789ab\n");  // never above the top; wraps at the edge
  EXPECT_EQ(screen.window(), Lines({"0123456789", "ab"}));
}

TEST(ProgressBoard, RowsAreRedrawnInPlaceAndEachFinalLineComesOnceWholeInListOrder) {
  Terminal terminal(30, 10);
  const std::string wide = device(2) + " sent 9 x 1048576 bytes in 0:01, 9.4 MB/s";
  ASSERT_GT(wide.size(), terminal.columns);
  {
    ProgressBoard board(terminal.writer(), terminal.sizer());
    const int a = board.add(device(1) + "  0 / 9");
    const int b = board.add(device(2) + "  0 / 9");
    const int c = board.add(device(3) + "  0 / 9");
    board.update(a, device(1) + "  3 / 9  1.0 MB/s");
    board.update(b, device(2) + "  4 / 9  1.0 MB/s and more than the terminal is wide");
    // Device 2 finishes first: its line waits for device 1's.
    board.settle(b, wide, true);
    board.update(b, "a row that has settled takes no more updates");
    board.update(c, device(3) + "  5 / 9  1.0 MB/s");
    board.settle(a, device(1) + " Cancelled after 3 / 9.", true);
    board.settle(c, device(3) + " No answer from the device in time.", true);
    EXPECT_TRUE(board.finish());
  }
  // The final lines, whole: the wide one wraps onto a second row.
  Lines expected;
  for (const std::string& line : {device(1) + " Cancelled after 3 / 9.", wide,
                                  device(3) + " No answer from the device in time."}) {
    for (const std::string& row : wrapped(line, terminal.columns)) expected.push_back(row);
  }
  EXPECT_EQ(terminal.all(), expected) << "cut to the width, repeated or out of order";
}

TEST(ProgressBoard, AWatchLineGoesUpAtOnceAboveTheRowsStillRunning) {
  Terminal terminal(50, 10);
  ProgressBoard board(terminal.writer(), terminal.sizer());
  const int a = board.add(device(1) + "  0 / 5");
  board.add(device(2) + "  0 / 5");
  board.settle(a, device(1) + " sent 5 x 10 bytes in 0:00, 0.0 MB/s", false);
  EXPECT_TRUE(terminal.comes_to(
      {device(1) + " sent 5 x 10 bytes in 0:00, 0.0 MB/s", device(2) + "  0 / 5"}))
      << ::testing::PrintToString(terminal.window());
}

TEST(ProgressBoard, WhereNothingIsRedrawnOnlyTheFinalLinesComeInTheirOrder) {
  std::string written;
  {
    ProgressBoard board([&written](const std::string& text) { written += text; }, {}, false);
    EXPECT_FALSE(board.live());
    const int a = board.add(device(1));
    const int b = board.add(device(2));
    board.update(a, device(1) + "  1 / 2");
    board.settle(b, device(2) + " 1 2 3", true);
    board.settle(a, device(1) + " No answer from the device in time.", true);
    EXPECT_TRUE(board.finish());
  }
  // Plain lines for a file or a pipe: no cursor moves, no progress.
  EXPECT_EQ(written, device(1) + " No answer from the device in time.\n" + device(2) + " 1 2 3\n");
}

TEST(ProgressBoard, MoreDevicesThanRowsShowTheRunningOnesThatFitAndACountOfTheRest) {
  // Five rows: a board of four lines at most, the cursor's line below it.
  Terminal terminal(40, 5);
  std::vector<int> rows;
  {
    ProgressBoard board(terminal.writer(), terminal.sizer());
    for (int i = 0; i < 10; ++i) rows.push_back(board.add(device(i) + "  0 / 3"));
    EXPECT_TRUE(terminal.comes_to({device(0) + "  0 / 3", device(1) + "  0 / 3",
                                   device(2) + "  0 / 3", "... 7 more running"}))
        << ::testing::PrintToString(terminal.window());
    // Device 1 ends first: it waits, unseen, for device 0, and device 3 gets
    // its place.
    board.settle(rows[1], device(1) + " sent", true);
    EXPECT_TRUE(terminal.comes_to({device(0) + "  0 / 3", device(2) + "  0 / 3",
                                   device(3) + "  0 / 3", "... 6 more running, 1 done"}))
        << ::testing::PrintToString(terminal.window());
    for (int step = 1; step <= 3; ++step) {
      for (int i = 0; i < 10; ++i) {
        board.update(rows[i], device(i) + "  " + std::to_string(step) + " / 3");
      }
      board.settle(rows[0], device(0) + " sent", true);  // once only: then settled
    }
    for (int i = 2; i < 10; ++i) board.settle(rows[i], device(i) + " sent", true);
    EXPECT_TRUE(board.finish());
  }
  // The count names what is left unseen.
  EXPECT_EQ(ProgressBoard::more_line(0, 3), "... 3 done");
  EXPECT_EQ(ProgressBoard::more_line(2, 0), "... 2 more running");
  // Redrawing never left a running row behind in the scrollback: every
  // line there and on the screen is a final one, each once, in order.
  Lines expected;
  for (int i = 0; i < 10; ++i) expected.push_back(device(i) + " sent");
  EXPECT_EQ(terminal.all(), expected);
}

TEST(ProgressBoard, EvenATinyWindowGetsABoardThatFitsIt) {
  const struct {
    std::size_t rows;
    Lines shown;
  } cases[] = {
      {2, {"... 4 more running"}},
      {3, {device(0), "... 3 more running"}},
      {5, {device(0), device(1), device(2), device(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Terminal terminal(50, c.rows);
    ProgressBoard board(terminal.writer(), terminal.sizer());
    for (int i = 0; i < 4; ++i) board.add(device(i));
    EXPECT_TRUE(terminal.comes_to(c.shown)) << ::testing::PrintToString(terminal.window());
    EXPECT_EQ(terminal.scrollback(), Lines()) << "the board went past the window's top";
  }
}

TEST(ProgressBoard, UpdatesAreDrawnAtMostTenTimesASecondAndTheLastOneShows) {
  Terminal terminal(50, 10);
  ProgressBoard board(terminal.writer(), terminal.sizer());
  const int row = board.add(device(1) + "  0 / 5000");
  ASSERT_TRUE(terminal.comes_to({device(1) + "  0 / 5000"}));
  const int before = terminal.write_count();
  const auto started = Clock::now();
  for (int i = 1; i <= 5000; ++i)
    board.update(row, device(1) + "  " + std::to_string(i) + " / 5000");
  const auto took = Clock::now() - started;
  // The last update is drawn once its tenth of a second is up.
  EXPECT_TRUE(terminal.comes_to({device(1) + "  5000 / 5000"}))
      << ::testing::PrintToString(terminal.window());
  const auto tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count() / 100;
  EXPECT_LE(terminal.write_count() - before, tenths + 2)
      << "5000 updates in " << std::chrono::duration<double>(took).count() << " s";
}

TEST(ProgressBoard, AStoppedTerminalHoldsUpNoDeviceAndAStopEndsTheWaitForIt) {
  auto terminal = std::make_shared<Terminal>(50, 10);
  terminal->block(true);
  {
    ProgressBoard board(terminal->writer(), terminal->sizer());
    const int a = board.add(device(1) + "  0 / 3");
    ASSERT_TRUE(terminal->wait_for_a_blocked_write());
    // The devices' calls return while the terminal takes nothing.
    std::atomic<bool> posted{false};
    std::thread device_thread([&] {
      for (int i = 1; i <= 3; ++i) board.update(a, device(1) + "  " + std::to_string(i) + " / 3");
      board.add(device(2) + "  0 / 3");
      board.settle(a, device(1) + " sent 3 x 10 bytes in 0:00, 0.0 MB/s", true);
      posted = true;
    });
    device_thread.join();
    EXPECT_TRUE(posted);
    // Told to stop, the board waits for the terminal only a moment.
    board.stop();
    const auto asked = Clock::now();
    EXPECT_FALSE(board.finish());
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
  }  // the board is gone; its thread is still in the terminal's write
  // Let go, the terminal gets what was pending and nothing breaks.
  terminal->block(false);
  EXPECT_TRUE(terminal->comes_to(
      {device(1) + " sent 3 x 10 bytes in 0:00, 0.0 MB/s", device(2) + "  0 / 3"}))
      << ::testing::PrintToString(terminal->window());
}

TEST(ProgressBoard, AfterAStopOutputThatStillMovesIsWaitedFor) {
  // A reader that takes a line every 150 ms: slow, but never stopped.
  std::vector<std::string> taken;
  std::mutex mutex;
  {
    ProgressBoard board(
        [&](const std::string& text) {
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          const std::lock_guard<std::mutex> lock(mutex);
          taken.push_back(text);
        },
        {}, false);
    std::vector<int> rows;
    for (int i = 0; i < 8; ++i) rows.push_back(board.add(device(i)));
    board.stop();
    for (int i = 0; i < 8; ++i) board.settle(rows[i], device(i) + " Cancelled.", true);
    EXPECT_TRUE(board.finish()) << "gave up on output that was still moving";
  }
  const std::lock_guard<std::mutex> lock(mutex);
  std::string all;
  for (const std::string& text : taken) all += text;
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += device(i) + " Cancelled.\n";
  EXPECT_EQ(all, expected);
}

TEST(ProgressBoard, WithoutAStopTheLastLinesWaitForTheTerminal) {
  Terminal terminal(50, 10);
  terminal.block(true);
  ProgressBoard board(terminal.writer(), terminal.sizer());
  const int a = board.add(device(1) + "  0 / 1");
  ASSERT_TRUE(terminal.wait_for_a_blocked_write());
  board.settle(a, device(1) + " sent 1 x 10 bytes in 0:00, 0.0 MB/s", true);
  std::atomic<bool> finished{false};
  std::thread ending([&] { finished = board.finish(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past a stop's patience
  EXPECT_FALSE(finished) << "gave up on a terminal nobody asked it to leave";
  terminal.block(false);
  ending.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(terminal.all(), Lines({device(1) + " sent 1 x 10 bytes in 0:00, 0.0 MB/s"}));
}

}  // namespace
}  // namespace qv::test
