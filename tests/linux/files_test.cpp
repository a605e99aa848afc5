// create_file on plain paths: sharing against writers, errors of the path
// itself, and reads of regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "tests/linux/linux_test_support.h"
#include "tests/support/process.h"

namespace qv::os::testing {
namespace {

// Each test gets its own directory with a 16-byte file. The read test depends on that length and
// on the order of the characters.
class PlainFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path() + "/data.bin";
    write_text(path, "0123456789abcdef");
  }

  // Shares reading but not writing, so this open is refused as long as someone has the file open
  // for writing.
  Handle open_for_sending(const std::string& name) {
    return os.create_file(name.c_str(), kGenericRead, kShareRead, kOpenExisting, 0);
  }

  Backend& os = native_backend();
  TempDir dir;
  std::string path;
};

TEST_F(PlainFiles, DenyingWritersFailsWhileAnotherProcessWrites) {
  // Another process holding the file open for writing.
  qv::test::OtherProgram writer(path, O_WRONLY, false);
  // The refusal below means something only if the other process really has the file open by now.
  ASSERT_TRUE(writer.holding());

  EXPECT_EQ(open_for_sending(path), kInvalidHandle);
  EXPECT_EQ(os.last_error(), kErrorSharingViolation);

  // Sharing writes is fine with a writer around.
  const Handle shared =
      os.create_file(path.c_str(), kGenericRead, kShareRead | kShareWrite, kOpenExisting, 0);
  EXPECT_TRUE(is_valid(shared));
  os.close_handle(shared);

  // The same request now succeeds, which shows that the writer alone caused the sharing violation.
  writer.let_go();
  const Handle alone = open_for_sending(path);
  EXPECT_TRUE(is_valid(alone));
  os.close_handle(alone);
}

TEST_F(PlainFiles, ReadsWholeAndAtOffsets) {
  const Handle h = open_for_sending(path);
  ASSERT_TRUE(is_valid(h));
  char buffer[64] = {};
  std::uint32_t done = 0;
  // Asks for 64 bytes of a 16-byte file: a short read counts as success, and done tells how much
  // came. The next read carries on from the position this one left, which is the end.
  ASSERT_TRUE(os.read_file(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0123456789abcdef");
  ASSERT_TRUE(os.read_file(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // at the end: success with nothing
  os.close_handle(h);

  const Handle o =
      os.create_file(path.c_str(), kGenericRead, kShareRead, kOpenExisting, kFlagOverlapped);
  ASSERT_TRUE(is_valid(o));
  Overlapped record;
  // With an overlapped handle the offset comes from the record. Offsets 0 to 9 hold the digits, so
  // 10 is the 'a' and four bytes give "abcd".
  record.offset = 10;
  ASSERT_TRUE(os.read_file(o, buffer, 4, &done, &record));
  EXPECT_EQ(std::string(buffer, done), "abcd");
  // 16 is one past the last byte. Here the end of the file is a failure with its own error, unlike
  // the plain read above, which succeeds with 0 bytes.
  record.offset = 16;
  EXPECT_FALSE(os.read_file(o, buffer, 4, &done, &record));
  EXPECT_EQ(os.last_error(), kErrorHandleEof);
  os.close_handle(o);
}

// A pipe (send -, /dev/stdin, <(...)) ends as Windows ends an anonymous
// pipe whose writer closed: a broken pipe, never a device gone.
TEST_F(PlainFiles, APipeReadsWhatCameThenEndsAsABrokenPipe) {
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer_fd = ::open(fifo.c_str(), O_RDWR);  // no wait for a reader
  ASSERT_GE(writer_fd, 0);
  const Handle h = open_for_sending(fifo);
  ASSERT_TRUE(is_valid(h));
  ASSERT_EQ(::write(writer_fd, "abc", 3), 3);
  ::close(writer_fd);
  char buffer[64] = {};
  std::uint32_t done = 0;
  ASSERT_TRUE(os.read_file(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "abc");
  EXPECT_FALSE(os.read_file(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(os.last_error(), kErrorBrokenPipe);
  EXPECT_EQ(done, 0u);
  os.close_handle(h);
}

TEST_F(PlainFiles, BadPathsGetTheirOwnErrors) {
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string too_long(PATH_MAX + 10, 'x');
  // A missing last component and a regular file used as a directory give different errors, file
  // not found against path not found. A directory exists but is refused as access denied.
  const struct {
    std::string path;
    std::uint32_t access;
    ErrorCode error;
  } cases[] = {
      {dir.path() + "/missing", kGenericRead, kErrorFileNotFound},
      {path + "/below-a-file", kGenericRead, kErrorPathNotFound},
      {too_long, kGenericRead, kErrorFilenameTooLong},
      {dir.path(), kGenericRead, kErrorAccessDenied},
      // A device path nobody enumerated is not looked for in the working directory.
      {"\\\\?\\usb#vid_0525&pid_a701#GONE#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
       kGenericRead | kGenericWrite, kErrorFileNotFound},
      // Nobody reads the other end: the kernel says ENXIO, a missing device.
      {fifo, kGenericWrite, kErrorDeviceNotConnected},
  };
  for (const auto& c : cases) {
    // The overlong path runs to thousands of characters, so the trace shows just its start.
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_EQ(os.create_file(c.path.c_str(), c.access, kShareRead, kOpenExisting, 0),
              kInvalidHandle);
    EXPECT_EQ(os.last_error(), c.error);
  }
}

// Files and events draw on one set of handle values, so a handle of the wrong kind has to be told
// apart by what it refers to, not by its number.
TEST_F(PlainFiles, HandlesAreSmallMultiplesOfFourAndCloseOnce) {
  const Handle a = open_for_sending(path);
  const Handle b = os.create_event(true, false);
  ASSERT_TRUE(is_valid(a));
  ASSERT_TRUE(is_valid(b));
  EXPECT_NE(a, b);
  EXPECT_EQ(a % 4, 0u);
  EXPECT_EQ(b % 4, 0u);
  EXPECT_TRUE(os.close_handle(a));
  // Nothing is opened between the two closes, so the value cannot have been given out again and
  // the second close must fail.
  EXPECT_FALSE(os.close_handle(a));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  std::uint32_t done = 0;
  char byte;
  EXPECT_FALSE(os.read_file(a, &byte, 1, &done, nullptr));
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  EXPECT_FALSE(os.read_file(b, &byte, 1, &done, nullptr));  // an event is not a file
  EXPECT_EQ(os.last_error(), kErrorInvalidHandle);
  // a is a multiple of four, so a + 1 can never be a handle.
  EXPECT_FALSE(os.close_handle(a + 1));
  EXPECT_FALSE(os.close_handle(kInvalidHandle));
  // The failed read on the event and the refused closes have left b open, so it still closes
  // normally.
  EXPECT_TRUE(os.close_handle(b));
}

}  // namespace
}  // namespace qv::os::testing
