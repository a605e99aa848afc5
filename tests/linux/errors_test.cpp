// The errno mapping, the error texts, the per-thread last error and the
// debug output channel.
#include "platform/linux/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/os.h"

namespace qv::os::testing {
namespace {

TEST(ErrnoMapping, EachErrnoLandsOnItsSystemCode) {
  const struct {
    int error_number;
    ErrorCode code;
  } cases[] = {
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EACCES, 5},
      {EPERM, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EBUSY, 170},
      {EINVAL, 87},
      {EPIPE, 109},
      {ENAMETOOLONG, 206},
      {ECANCELED, 995},
      {EIO, 1117},
      {ENODEV, 1167},
      {ENXIO, 1167},
      {ETIMEDOUT, 1460},
      // Nothing is lost for the rest: the errno rides in the low bits.
      {EPROTO, 0x20000000u | EPROTO},
      {EAGAIN, 0x20000000u | EAGAIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_impl::error_from_errno(c.error_number), c.code) << c.error_number;
  }
}

TEST(ErrorText, ReadsLikeASystemTextAndKeepsTheErrnoName) {
  Backend& os = native_backend();
  const struct {
    ErrorCode code;
    const char* text;
  } cases[] = {
      {5, "permission denied (EACCES)\r\n"},
      {170, "device busy (EBUSY)\r\n"},
      {1167, "no such device (ENODEV)\r\n"},
      {2, "no such file or directory (ENOENT)\r\n"},
      {995, "operation aborted (ECANCELED)\r\n"},
      {997, "overlapped I/O operation is in progress\r\n"},
      {259, "no more data is available\r\n"},
      {996, "overlapped I/O event is not in a signaled state\r\n"},
      {0x20000000u | EPROTO, "protocol error (EPROTO)\r\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(os.system_message(c.code, text)) << c.code;
    EXPECT_EQ(text, c.text);
  }
}

TEST(ErrorText, CodesWithoutTextLeaveItToTheCaller) {
  Backend& os = native_backend();
  for (ErrorCode code : {258u, 0x80040201u, 0x80040200u, 0x20000000u | 9999u, 12345u}) {
    std::string text = "untouched";
    EXPECT_FALSE(os.system_message(code, text)) << code;
  }
}

TEST(LastError, BelongsToTheThread) {
  Backend& os = native_backend();
  os.set_last_error(kErrorBusy);
  ErrorCode seen_there = 1;
  std::thread other([&] {
    seen_there = os.last_error();
    os.set_last_error(kErrorTimeout);
  });
  other.join();
  EXPECT_EQ(seen_there, kErrorSuccess);
  EXPECT_EQ(os.last_error(), kErrorBusy);
}

// Standard error swapped for a pipe while `emit` runs; what came out.
template <class Emit>
std::string captured_stderr(Emit emit) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  std::string out;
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
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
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
