// The data sender (Send_Thread) on the fake system: the file's first block
// sent Repeat times with its progress, and what the user is told when the
// file or the device fails.
#include "ops/data_sender.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::test
