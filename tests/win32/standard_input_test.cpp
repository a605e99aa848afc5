// Standard input opened for `send -` (platform/file_reading.h) against the
// real system calls: the handle the process's standard input is set to here
// stands in for what a shell gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/file_reading.h"
#include "platform/os.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qv::os {
namespace {

// The process's standard input set to `input` for one test, then put back.
class StandardInput : public ::testing::Test {
 protected:
  void TearDown() override { SetStdHandle(STD_INPUT_HANDLE, saved_); }
  static void set(HANDLE input) { ASSERT_NE(SetStdHandle(STD_INPUT_HANDLE, input), FALSE); }

  // Everything read_file gives from `h` until it ends; the ending error in
  // *ended (kErrorSuccess for a read of no bytes).
  static std::string read_all(Handle h, ErrorCode* ended) {
    std::string got;
    char block[7];  // smaller than the inputs: the reads are put together
    for (;;) {
      std::uint32_t done = 0;
      if (!native_backend().read_file(h, block, sizeof block, &done, nullptr)) {
        *ended = native_backend().last_error();
        return got;
      }
      if (done == 0) {
        *ended = kErrorSuccess;
        return got;
      }
      got.append(block, done);
    }
  }

  HANDLE saved_ = GetStdHandle(STD_INPUT_HANDLE);
};

TEST_F(StandardInput, APipeGivesWhatItHeldThenEndsAsBrokenAndStaysOpenForTheProcess) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_NE(CreatePipe(&read_end, &write_end, nullptr, 0), FALSE);
  const std::string data = "what the pipe held, in several reads";
  DWORD written = 0;
  ASSERT_NE(WriteFile(write_end, data.data(), static_cast<DWORD>(data.size()), &written, nullptr),
            FALSE);
  CloseHandle(write_end);
  set(read_end);

  ErrorCode error = kErrorSuccess;
  const Handle h = open_standard_input(&error);
  ASSERT_TRUE(is_valid(h)) << error;
  EXPECT_NE(h, reinterpret_cast<Handle>(read_end)) << "a handle of its own";
  ErrorCode ended = kErrorSuccess;
  EXPECT_EQ(read_all(h, &ended), data);
  EXPECT_EQ(ended, kErrorBrokenPipe);
  EXPECT_TRUE(native_backend().close_handle(h));
  // The process's own standard input is still there.
  DWORD flags = 0;
  EXPECT_EQ(GetStdHandle(STD_INPUT_HANDLE), read_end);
  EXPECT_NE(GetHandleInformation(read_end, &flags), FALSE);
  CloseHandle(read_end);
}

TEST_F(StandardInput, ARedirectedFileIsReadFromItsStartAndOnlyReadersShareIt) {
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameW(folder, L"qvi", 0, name), 0u);
  const std::string data = "0123456789abcdef";
  const HANDLE maker =
      CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(maker, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_NE(WriteFile(maker, data.data(), static_cast<DWORD>(data.size()), &written, nullptr),
            FALSE);
  CloseHandle(maker);
  // As a shell redirects it: read only, letting others write. A command
  // before this one read four bytes of it.
  const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at{};
  at.QuadPart = 4;
  ASSERT_NE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN), FALSE);
  set(file);
  const auto opens_for_writing = [&name] {
    const HANDLE writer = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    CloseHandle(writer);
    return true;
  };
  ASSERT_TRUE(opens_for_writing());

  ErrorCode error = kErrorSuccess;
  const Handle h = open_standard_input(&error);
  ASSERT_TRUE(is_valid(h)) << error;
  EXPECT_FALSE(opens_for_writing()) << "nobody rewrites it while the sends run";
  ErrorCode ended = kErrorBrokenPipe;
  EXPECT_EQ(read_all(h, &ended), data);
  EXPECT_EQ(ended, kErrorSuccess);
  // The shell's handle is where it was.
  LARGE_INTEGER now{};
  ASSERT_NE(SetFilePointerEx(file, LARGE_INTEGER{}, &now, FILE_CURRENT), FALSE);
  EXPECT_EQ(now.QuadPart, 4);
  EXPECT_TRUE(native_backend().close_handle(h));
  CloseHandle(file);
  DeleteFileW(name);
}

TEST_F(StandardInput, NoneOpensAsAnInvalidHandle) {
  set(nullptr);
  ErrorCode error = kErrorSuccess;
  EXPECT_EQ(open_standard_input(&error), kInvalidHandle);
  EXPECT_EQ(error, kErrorInvalidHandle);
}

}  // namespace
}  // namespace qv::os
