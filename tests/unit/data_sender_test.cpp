// The data sender (Send_Thread) on the fake system: the file's first block
// sent Repeat times with its progress, what the user is told when the file
// or the device fails, and one load shared by the sends of several threads.
#include "ops/data_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/fake_form.h"
#include "tests/unit/fake_system.h"
#include "usb/thread_device.h"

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

// The limit counts characters: a name outside ASCII takes two to four bytes
// a character in UTF-8, and 115 such characters are no long path.
TEST_F(SendTest, ThePathLimitCountsCharactersNotBytes) {
  struct Case {
    std::string piece;  // one character
    std::size_t count;
    bool opened;
  };
  const Case cases[] = {{"\xC3\xAD", 255, true},          // í: 510 bytes
                        {"\xE6\x97\xA5", 200, true},      // 日: 600 bytes
                        {"\xF0\x9F\x98\x80", 100, true},  // an emoji: 400 bytes
                        {"\xC3\xAD", 256, false},         // one character too many
                        {"p", 256, false}};
  for (const Case& c : cases) {
    std::string path;
    for (std::size_t i = 0; i < c.count; ++i) path += c.piece;
    os.files[path] = "data";
    form.messages.clear();
    form.path = path;
    ops::Send_Thread(form);
    const bool refused = !form.messages.empty() && form.messages[0] == path + " can not be opened.";
    EXPECT_EQ(!refused, c.opened) << c.count << " characters of " << c.piece.size() << " bytes";
  }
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

// Two threads, each with its own device, send one load: the file is opened
// once, and each device gets the loaded bytes straight from it. The fake
// system serves one thread at a time, so they run one after the other.
TEST_F(SendTest, ThreadsSendOneSharedLoadToTheirOwnDevices) {
  const std::string first =
      "\\\\?\\USB#VID_0525&PID_A701#QV0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const std::string second =
      "\\\\?\\USB#VID_0525&PID_A701#QV0002#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  os.interfaces = {first, second};
  os.files["data.bin"] = "0123456789";
  const ops::SendFile file("data.bin");
  ASSERT_TRUE(file.loaded());
  os.files["data.bin"] = "rewritten";  // what a second open would find
  os.opened_paths.clear();
  os.trace.clear();

  std::vector<FakeForm> forms(2);
  std::vector<ops::SendOutcome> outcomes(2);
  const std::string devices[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::thread worker([&, i] {
      usb::ThreadDevice own(devices[i]);
      const ops::ThreadSendBuffer shared(file);
      forms[i].path = "data.bin";
      forms[i].repeat = "2";
      ops::Send_Thread(forms[i], &outcomes[i]);
    });
    worker.join();
  }

  EXPECT_EQ(os.written, "0123456789012345678901234567890123456789");
  EXPECT_EQ(os.write_buffers, std::vector<const void*>(4, file.bytes()))
      << "every write takes the shared bytes, never a copy";
  EXPECT_EQ(std::count(os.opened_paths.begin(), os.opened_paths.end(), "data.bin"), 0);
  EXPECT_NE(std::find(os.opened_paths.begin(), os.opened_paths.end(), first),
            os.opened_paths.end());
  EXPECT_NE(std::find(os.opened_paths.begin(), os.opened_paths.end(), second),
            os.opened_paths.end());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcomes[i].ended, ops::SendOutcome::Ended::kSent);
    EXPECT_TRUE(forms[i].messages.empty());
    EXPECT_EQ(forms[i].statuses, (Lines{"1 / 2", "2 / 2"}));
  }
  const Lines m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), "fname=data.bin"), 2);
  EXPECT_EQ(std::count(m.begin(), m.end(), "nRead=10"), 2);
  EXPECT_EQ(os.open_handles.size(), 1u) << "only the shared file, still held";
}

// A thread's shared load stands in for its own path only: another path is
// read as ever, and the shared bytes are left as they were.
TEST_F(SendTest, ASharedLoadOfAnotherPathLeavesTheFormsFileToBeRead) {
  os.files["shared.bin"] = "shared";
  os.files["data.bin"] = "mine";
  const ops::SendFile file("shared.bin");
  std::thread worker([&] {
    const ops::ThreadSendBuffer shared(file);
    form.path = "data.bin";
    ops::Send_Thread(form);
  });
  worker.join();
  EXPECT_EQ(os.written, "mine");
  EXPECT_NE(os.write_buffers.front(), static_cast<const void*>(file.bytes()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes()), file.size()), "shared");
  EXPECT_EQ(std::count(os.opened_paths.begin(), os.opened_paths.end(), "data.bin"), 1);
  EXPECT_EQ(std::count(os.opened_paths.begin(), os.opened_paths.end(), "shared.bin"), 1);
}

// A shared load that failed fails each send of its path as the send's own
// open or read would have, without trying the file again.
TEST_F(SendTest, ASharedLoadThatFailedFailsTheSendsOfItsPath) {
  os.files["bad.bin"] = "abcdef";
  os.file_read_failures["bad.bin"] = {3, os::kErrorDeviceNotConnected};
  const ops::SendFile unread("bad.bin");
  const ops::SendFile missing("missing.bin");
  struct Case {
    const ops::SendFile* file;
    ops::SendOutcome::Ended ended;
    os::ErrorCode error;
    Lines trace;
  };
  const Case cases[] = {
      {&unread,
       ops::SendOutcome::Ended::kFileNotRead,
       os::kErrorDeviceNotConnected,
       {"Enter Send_Thread()...", "fname=bad.bin",
        "ReadFile() Error !!!, GetLastError()=The device is not connected.",
        "Leave Send_Thread()..."}},
      {&missing,
       ops::SendOutcome::Ended::kFileNotOpened,
       os::kErrorFileNotFound,
       {"Enter Send_Thread()...", "fname=missing.bin", "Leave Send_Thread()..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file->path());
    os.opened_paths.clear();
    os.trace.clear();
    form.messages.clear();
    ops::SendOutcome outcome;
    std::thread worker([&] {
      const ops::ThreadSendBuffer shared(*c.file);
      form.path = c.file->path();
      ops::Send_Thread(form, &outcome);
    });
    worker.join();
    EXPECT_EQ(outcome.ended, c.ended);
    EXPECT_EQ(outcome.file_error, c.error);
    EXPECT_EQ(form.messages, Lines{c.file->path() + " can not be opened."});
    EXPECT_TRUE(os.opened_paths.empty()) << "neither the file nor the pipe";
    EXPECT_EQ(messages(), c.trace);
  }
}

}  // namespace
}  // namespace qv::test
