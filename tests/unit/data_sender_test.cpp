// The data sender (Send_Thread) on the fake system: the file's first block
// sent Repeat times with its progress, and what the user is told when the
// file or the device fails.
#include "ops/data_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/fake_form.h"
#include "tests/unit/fake_system.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;

class SendTest : public FakeSystemTest {
 protected:
  SendTest() { os.interfaces = {kDevicePath}; }
  FakeForm form;

  void send(const std::string& content, const std::string& repeat) {
    os.files["data.bin"] = content;
    form.path = "data.bin";
    form.repeat = repeat;
    ops::Send_Thread(form);
  }
};

TEST_F(SendTest, RepeatsTheBlockAndShowsProgress) {
  send("0123456789", "3");
  EXPECT_EQ(os.write_sizes, (std::vector<std::uint32_t>{10, 10, 10}));
  EXPECT_EQ(os.written, "012345678901234567890123456789");
  EXPECT_EQ(form.statuses, (Lines{"1 / 3", "2 / 3", "3 / 3"}));
  EXPECT_TRUE(form.messages.empty());
  EXPECT_EQ(os.open_flags.back(), 0u) << "the pipe is opened for blocking use";
  EXPECT_EQ(os.open_shares.front(), os::kShareRead)
      << "the file may be read, not written, by others";
  EXPECT_TRUE(os.open_handles.empty()) << "file and pipe closed";
  const Lines m = messages();
  EXPECT_EQ(m.front(), "Enter Send_Thread()...");
  EXPECT_EQ(m[1], "fname=data.bin");
  EXPECT_EQ(m[2], "nRead=10");
  EXPECT_EQ(m[m.size() - 3], "repeat=3 (10/10) written");
  EXPECT_EQ(m[m.size() - 2], "close_usb()");
  EXPECT_EQ(m.back(), "Leave Send_Thread()...");
}

TEST_F(SendTest, RepeatOutsideOneToThousandBecomesOne) {
  for (const char* repeat : {"0", "1001", "", "abc", "-5"}) {
    os.write_sizes.clear();
    form.exchanges.clear();
    send("abc", repeat);
    EXPECT_EQ(os.write_sizes.size(), 1u) << repeat;
    EXPECT_EQ(form.repeat, "1") << repeat;
  }
  os.write_sizes.clear();
  send("abc", " 1000x");
  EXPECT_EQ(os.write_sizes.size(), 1000u);
  EXPECT_EQ(form.repeat, " 1000x") << "an accepted count is left as typed";
}

TEST_F(SendTest, OnlyTheFirstMebibyteIsSent) {
  send(std::string(1048577, 'x'), "2");
  EXPECT_EQ(os.write_sizes, (std::vector<std::uint32_t>{1048576, 1048576}));
  EXPECT_EQ(messages()[2], "nRead=1048576");
}

TEST_F(SendTest, EmptyFileTouchesNoDevice) {
  send("", "1");
  EXPECT_EQ(messages()[2], "nRead=0");
  EXPECT_EQ(os.opened_paths, Lines{"data.bin"});
  EXPECT_TRUE(form.messages.empty());
}

TEST_F(SendTest, FileThatCannotBeOpened) {
  form.path = "";
  ops::Send_Thread(form);
  EXPECT_EQ(form.messages, Lines{" can not be opened."});

  form.messages.clear();
  form.path = "/no/such/file";
  ops::Send_Thread(form);
  EXPECT_EQ(form.messages, Lines{"/no/such/file can not be opened."});

  // A path too long for the form's buffer is refused whole, never cut and opened.
  form.messages.clear();
  const std::string long_path(300, 'p');
  os.files[long_path.substr(0, 255)] = "data";
  form.path = long_path;
  ops::Send_Thread(form);
  EXPECT_EQ(form.messages, Lines{long_path + " can not be opened."});
  EXPECT_TRUE(os.written.empty());
}

TEST_F(SendTest, NoDeviceOrAFailedWriteShowUsbNotConnected) {
  os.interfaces.clear();
  send("abc", "2");
  EXPECT_EQ(form.messages, Lines{"USB not connected."});
  EXPECT_EQ(messages()[messages().size() - 2], "close_usb()") << "closed even after a failed open";
  EXPECT_TRUE(form.statuses.empty());

  os.interfaces = {kDevicePath};
  form.messages.clear();
  os.blocking_write_errors = {0, os::kErrorDeviceNotConnected};
  send("abc", "5");
  EXPECT_EQ(form.messages, Lines{"USB not connected."});
  EXPECT_EQ(form.statuses, Lines{"1 / 5"}) << "the status keeps the last completed write";
  EXPECT_TRUE(os.open_handles.empty());
}

// A read that fails part way is a file that could not be had: nothing of it
// reaches the device, whether some bytes came before the failure or none.
TEST_F(SendTest, AFailedReadSendsNothing) {
  struct Case {
    std::size_t after;
    os::ErrorCode error;
    const char* text;
  };
  const Case cases[] = {
      {4, os::kErrorIoDevice, "The request could not be performed because of an I/O device error."},
      {0, os::kErrorDeviceNotConnected, "The device is not connected."},
      {ops::kSendBufferSize - 1, os::kErrorIoDevice,
       "The request could not be performed because of an I/O device error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    os = FakeBackend{};
    os.interfaces = {kDevicePath};
    os.messages[os::kErrorIoDevice] =
        "The request could not be performed because of an I/O device error.\r\n";
    os.file_read_failures["data.bin"] = {c.after, c.error};
    form = FakeForm{};
    form.path = "data.bin";
    form.repeat = "3";
    os.files["data.bin"] = std::string(ops::kSendBufferSize + 1, 'd');
    ops::SendOutcome outcome;
    outcome.ended = ops::SendOutcome::Ended::kSent;
    ops::Send_Thread(form, &outcome);

    EXPECT_EQ(outcome.ended, ops::SendOutcome::Ended::kFileNotRead);
    EXPECT_EQ(outcome.file_error, c.error);
    EXPECT_EQ(form.messages, Lines{"data.bin can not be opened."});
    EXPECT_EQ(os.opened_paths, Lines{"data.bin"}) << "the pipe is never opened";
    EXPECT_TRUE(os.written.empty());
    EXPECT_TRUE(form.statuses.empty());
    EXPECT_TRUE(os.open_handles.empty()) << "the file is closed";
    EXPECT_EQ(messages(), (Lines{"Enter Send_Thread()...", "fname=data.bin",
                                 std::string("ReadFile() Error !!!, GetLastError()=") + c.text,
                                 "Leave Send_Thread()..."}));
  }
}

// What the outcome says, for the command line to word: a send after a failed
// one starts afresh, and a file that did not open is told from one that did
// not read.
TEST_F(SendTest, OutcomeTellsAnUnopenedFileFromAnUnreadOne) {
  ops::SendOutcome outcome;
  form.path = "/no/such/file";
  ops::Send_Thread(form, &outcome);
  EXPECT_EQ(outcome.ended, ops::SendOutcome::Ended::kFileNotOpened);
  EXPECT_EQ(outcome.file_error, os::kErrorFileNotFound);

  os.file_read_failures["bad.bin"] = {2, os::kErrorAccessDenied};
  os.files["bad.bin"] = "abcdef";
  form.path = "bad.bin";
  ops::Send_Thread(form, &outcome);
  EXPECT_EQ(outcome.ended, ops::SendOutcome::Ended::kFileNotRead);
  EXPECT_EQ(outcome.file_error, os::kErrorAccessDenied);

  os.files["data.bin"] = "abc";
  form.path = "data.bin";
  ops::Send_Thread(form, &outcome);
  EXPECT_EQ(outcome.ended, ops::SendOutcome::Ended::kSent);
  EXPECT_EQ(outcome.file_error, 0u);
  EXPECT_EQ(os.written, "abc");
}

// The load a caller makes once for several sends opens the file as a send
// does, and holds it until it is dropped.
TEST_F(SendTest, SendFileOpensAndLoadsAsASendDoes) {
  {
    os.files["big.bin"] = std::string(ops::kSendBufferSize, 'a') + "tail";
    const ops::SendFile file("big.bin");
    EXPECT_TRUE(file.opened());
    EXPECT_TRUE(file.loaded());
    EXPECT_EQ(file.path(), "big.bin");
    EXPECT_EQ(file.size(), ops::kSendBufferSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes()), file.size()),
              std::string(ops::kSendBufferSize, 'a'));
    EXPECT_EQ(os.open_shares, std::vector<std::uint32_t>{os::kShareRead});
    EXPECT_EQ(os.open_handles.size(), 1u) << "held open while the sends run";
  }
  EXPECT_TRUE(os.open_handles.empty());

  os.opened_paths.clear();
  const ops::SendFile missing("/no/such/file");
  EXPECT_FALSE(missing.opened());
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.error(), os::kErrorFileNotFound);

  const std::string long_path(256, 'p');
  os.files[long_path] = "data";
  const ops::SendFile too_long(long_path);
  EXPECT_FALSE(too_long.opened());
  EXPECT_EQ(too_long.error(), os::kErrorFilenameTooLong);
  EXPECT_EQ(os.opened_paths, Lines{"/no/such/file"}) << "an over-long path is never opened";

  os.files["bad.bin"] = "abcdef";
  os.file_read_failures["bad.bin"] = {3, os::kErrorIoDevice};
  const ops::SendFile unread("bad.bin");
  EXPECT_TRUE(unread.opened());
  EXPECT_FALSE(unread.loaded());
  EXPECT_EQ(unread.error(), os::kErrorIoDevice);
  EXPECT_EQ(unread.size(), 0u);

  os.files["empty.bin"] = "";
  const ops::SendFile empty("empty.bin");
  EXPECT_TRUE(empty.loaded()) << "no bytes at all is the end of the file, not a failure";
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace qv::test
