// The errno mapping, the error texts and the per-thread last error.
#include "platform/linux/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/os.h"

namespace qv::os::testing {
namespace {

// The mapping is not one to one: EACCES and EPERM both give 5, ENODEV and ENXIO both give 1167.
// The way back from code to errno name therefore has to settle on one of them, as the text test
// below shows.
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

// The errno name in brackets appears only for codes that stand for an errno. 997, 259 and 996 have
// a text but no name, and every text ends in CR LF.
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
  // 0x20000000 | 9999 has the form of a carried errno, but no errno has that number, so it gets no
  // text either.
  for (ErrorCode code : {258u, 0x80040201u, 0x80040200u, 0x20000000u | 9999u, 12345u}) {
    std::string text = "untouched";
    EXPECT_FALSE(os.system_message(code, text)) << code;
  }
}

TEST(LastError, BelongsToTheThread) {
  Backend& os = native_backend();
  os.set_last_error(kErrorBusy);
  // Starts at a value other than success, so the check below passes only if the new thread really
  // read a clean last error of its own.
  ErrorCode seen_there = 1;
  std::thread other([&] {
    seen_there = os.last_error();
    os.set_last_error(kErrorTimeout);
  });
  // The join makes seen_there safe to read and ensures the other thread's kErrorTimeout was set
  // before this thread looks at its own value.
  other.join();
  EXPECT_EQ(seen_there, kErrorSuccess);
  EXPECT_EQ(os.last_error(), kErrorBusy);
}

}  // namespace
}  // namespace qv::os::testing
