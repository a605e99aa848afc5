#include "cli/progress_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv::test {
namespace {

// What the board wrote, from where `mark` was.
std::string written(std::FILE* out, long mark) {
  std::fflush(out);
  const long end = std::ftell(out);
  std::string text(static_cast<std::size_t>(end - mark), '\0');
  std::fseek(out, mark, SEEK_SET);
  const std::size_t n = std::fread(text.data(), 1, text.size(), out);
  text.resize(n);
  std::fseek(out, end, SEEK_SET);
  return text;
}

TEST(ProgressBoard, RedrawsItsRowsInPlaceAndLetsSettledOnesScrollAway) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  cli::ProgressBoard board(out, 20);
  const int a = board.add("QV0001  0 / 9");
  const int b = board.add("QV0002  0 / 9 and a row too wide for the terminal");
  // Each row fits one line (19 columns, the last left free).
  EXPECT_EQ(written(out, 0),
            "\r\x1b[JQV0001  0 / 9\n"
            "\x1b[1F\r\x1b[JQV0001  0 / 9\nQV0002  0 / 9 and a\n");

  long mark = std::ftell(out);
  // Settled and taken off: printed whole above the rows still running.
  board.settle(a, "QV0001 sent 9 x 10 bytes in 0:01, 0.0 MB/s", false);
  EXPECT_EQ(written(out, mark),
            "\x1b[2F\r\x1b[JQV0001 sent 9 x 10 bytes in 0:01, 0.0 MB/s\nQV0002  0 / 9 and a\n");

  mark = std::ftell(out);
  // Settled and kept: stays where it is with its last text.
  board.settle(b, "QV0002 Cancelled.", true);
  board.update(a, "gone already");  // nothing: that row left the board
  board.flush();
  EXPECT_EQ(written(out, mark),
            "\x1b[1F\r\x1b[JQV0002 Cancelled.\n"
            "\x1b[1F\r\x1b[JQV0002 Cancelled.\n");
  std::fclose(out);
}

}  // namespace
}  // namespace qv::test
