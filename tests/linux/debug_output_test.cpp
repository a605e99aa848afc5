// The debug output channel (platform/linux/debug_output.cpp) through the
// backend: each trace line on standard error, whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/os.h"

namespace qv::os::testing {
namespace {

// Standard error swapped for a pipe while `emit` runs; what came out.
template <class Emit>
std::string captured_stderr(Emit emit) {
  // Both ends of the pipe stay in this process. A failed pipe() returns a marker text, so the
  // caller's comparison fails visibly instead of seeing empty output.
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  std::string out;
  // Reading has to go on while emit runs. The thread test writes 400 lines of 307 bytes, 122800 in
  // all, more than a Linux pipe holds by default (64 KiB), so without a reader the writers would
  // block forever.
  std::thread drain([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  emit();
  // Putting the saved descriptor back also drops the write end that stood in for standard error.
  // Only when fds[1] is closed too does read() return 0 and end the drain thread, so both must
  // come before the join.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  drain.join();
  close(fds[0]);
  return out;
}

TEST(DebugOutput, OneLineEachWithItsOwnLineEndReplaced) {
  Backend& os = native_backend();
  const std::string out = captured_stderr([&] {
    os.debug_output("@~@ : close_usb()");
    os.debug_output("@~@ : >> GetUsbDeviceFileName()\n");
    // The CR LF pair becomes a single line feed, while the space before it is kept.
    os.debug_output("@~@ : Failed to open (x) : GetLastError()=2 \r\n");
    os.debug_output("@~@ : 100% %s %n done");  // never taken as a format
    os.debug_output("");
  });
  EXPECT_EQ(out,
            "@~@ : close_usb()\n"
            "@~@ : >> GetUsbDeviceFileName()\n"
            "@~@ : Failed to open (x) : GetLastError()=2 \n"
            "@~@ : 100% %s %n done\n"
            "\n");
}

TEST(DebugOutput, LinesFromThreadsStayWhole) {
  Backend& os = native_backend();
  const std::string line_a = "@~@ : " + std::string(300, 'a');
  const std::string line_b = "@~@ : " + std::string(300, 'b');
  constexpr int kLines = 200;
  const std::string out = captured_stderr([&] {
    std::thread a([&] {
      for (int n = 0; n < kLines; ++n) os.debug_output(line_a.c_str());
    });
    std::thread b([&] {
      for (int n = 0; n < kLines; ++n) os.debug_output(line_b.c_str());
    });
    a.join();
    b.join();
  });
  int count_a = 0;
  int count_b = 0;
  std::size_t start = 0;
  // Cuts the output at each line feed and sorts the pieces by exact match, so a line broken up by
  // the other thread matches neither text.
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    // Output that ends without a line feed stops the test here. Going on would wrap npos + 1 to 0
    // and start the scan over.
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    if (line == line_a) {
      ++count_a;
    } else if (line == line_b) {
      ++count_b;
    } else {
      ADD_FAILURE() << "mixed line: " << line.substr(0, 40);
    }
    start = end + 1;
  }
  EXPECT_EQ(count_a, kLines);
  EXPECT_EQ(count_b, kLines);
}

}  // namespace
}  // namespace qv::os::testing
