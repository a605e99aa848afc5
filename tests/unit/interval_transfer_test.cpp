// The Read and Write procedure (Quorvel_Thread) on the fake system: the frames
// it sends, what it does to the form, its trace, and its failures.
#include "ops/interval_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/fake_form.h"
#include "tests/unit/fake_system.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;
using ops::TransferDirection;

class IntervalTransferTest : public FakeSystemTest {
 protected:
  // One matching device is present by default. The base class has already installed the fake
  // system when this runs, and a test that wants no device clears the list.
  IntervalTransferTest() { os.interfaces = {kDevicePath}; }
  FakeForm form;
};

// Pairs in the order the calls must come: the four controls go off before the transfer and come
// back on in the same sequence.
const std::vector<std::pair<int, bool>> kDisableThenEnable = {
    {ops::IDC_READ, false},  {ops::IDC_WRITE, false}, {ops::IDC_BROWSE, false},
    {ops::IDC_SEND, false},  {ops::IDC_READ, true},   {ops::IDC_WRITE, true},
    {ops::IDC_BROWSE, true}, {ops::IDC_SEND, true}};

TEST_F(IntervalTransferTest, WriteSendsTheFrameAndReadsNothing) {
  form.hours = "1";
  form.minutes = "30";
  EXPECT_EQ(ops::Quorvel_Thread(form, TransferDirection::Write), 1u);
  // The literal is split because D is a hexadecimal digit: written in one piece, the escape would
  // run on and take it in.
  EXPECT_EQ(os.written, std::string("\x1b"
                                    "DPW00011E00"));
  EXPECT_TRUE(os.waits.empty()) << "no reply is waited for";
  EXPECT_EQ(form.enables, kDisableThenEnable);
  EXPECT_EQ(form.pauses, (std::vector<std::uint32_t>{1000}));
  const Lines m = messages();
  EXPECT_EQ(m.front(), "Enter Quorvel_Thread(write)");
  // Compares just the tail, since the lines traced while opening are checked in full by the read
  // test below.
  EXPECT_EQ(Lines(m.end() - 3, m.end()),
            (Lines{"write_usb OK", "close_usb()", "Leave Quorvel_Thread(write)"}));
}

TEST_F(IntervalTransferTest, ReadFillsTheFormAndWritesAllFiveFieldsBack) {
  // The reply arrives after a wait, as false means the read does not complete at once. It decodes
  // as 0x01, 0x02 and 0x0A, hence 1, 2 and 10.
  os.reads = {FakeBackend::ReadStep{"0001020A", false}};
  form.path = "typed-before";
  EXPECT_EQ(ops::Quorvel_Thread(form, TransferDirection::Read), 1u);
  EXPECT_EQ(os.written, std::string("\x1b"
                                    "DPR"));
  EXPECT_EQ(form.hours + " " + form.minutes + " " + form.seconds, "1 2 10");
  EXPECT_EQ(form.path, "typed-before");
  // The controls are loaded into the members before the transfer and written back after it.
  // Without the first exchange the write-back would replace the typed path with an empty text.
  EXPECT_EQ(form.exchanges, (std::vector<bool>{true, false}));

  const Lines m = messages();
  const std::string dev = kDevicePath;
  // The full trace of a good read, in order. In "8 - (8 / 8)" the first number is the size of this
  // piece, then come the running total and the size asked for.
  const Lines expected = {"Enter Quorvel_Thread(read)",
                          ">> GetUsbDeviceFileName()\n",
                          "devName=" + dev,
                          "Success to open " + dev + "\n",
                          "0/8, outNameBuf=" + dev,
                          "pipeName=" + dev,
                          "pipeName=" + dev + "\\PIPE01",
                          "open_usb() Success",
                          "write_usb OK",
                          "8 - (8 / 8)",
                          "read_usb OK",
                          "close_usb()",
                          "Leave Quorvel_Thread(read)"};
  EXPECT_EQ(m, expected);
}

TEST_F(IntervalTransferTest, NoDeviceLeavesWithoutClosing) {
  os.interfaces.clear();
  for (auto direction : {TransferDirection::Read, TransferDirection::Write}) {
    clear_trace();
    EXPECT_EQ(ops::Quorvel_Thread(form, direction), 0u);
    const Lines m = messages();
    // Guards the index below, which would wrap around on a shorter list.
    ASSERT_GE(m.size(), 2u);
    // The failure line stands directly before the Leave line, so no close_usb() is traced when the
    // open failed.
    EXPECT_EQ(m[m.size() - 2], "OpenUsbDevice() Fail !!!");
    EXPECT_EQ(m.back().rfind("Leave Quorvel_Thread(", 0), 0u);
  }
  // Both runs use the same form, so its list holds one pause from each direction.
  EXPECT_EQ(form.pauses.size(), 2u) << "the controls come back after the pause";
}

TEST_F(IntervalTransferTest, FailedReadsLeaveTheFieldsAsTheyWere) {
  form.hours = "7";
  // No answer, then a reply that is no number.
  EXPECT_EQ(ops::Quorvel_Thread(form, TransferDirection::Read), 0u);
  // Counted from the end, the error comes third, then the close and the Leave line: a failed read
  // still closes the channel.
  EXPECT_EQ(messages()[messages().size() - 3], "2-read_usb USB Error !!!");
  EXPECT_EQ(messages()[messages().size() - 2], "close_usb()");

  clear_trace();
  // The transfer itself succeeds here and the parser rejects the reply, which must end in the same
  // 0 as a transfer error.
  os.reads = {FakeBackend::ReadStep{"ZZZZZZZZ", false}};
  EXPECT_EQ(ops::Quorvel_Thread(form, TransferDirection::Read), 0u);
  // Hours keeps its 7, and minutes and seconds keep the form's initial 0.
  EXPECT_EQ(form.hours + form.minutes + form.seconds, "700");
  const Lines m = messages();
  EXPECT_NE(std::find(m.begin(), m.end(),
                      "ParseIntervalReply() : no hexadecimal number in the reply !!!"),
            m.end());
}

TEST_F(IntervalTransferTest, FailedWriteRequestTracesAndCloses) {
  // The write stays pending and its wait runs out, so the procedure fails before it asks for a
  // reply.
  os.writes.push_back({false, os::kErrorIoPending, os::kWaitTimeout, 0});
  EXPECT_EQ(ops::Quorvel_Thread(form, TransferDirection::Write), 0u);
  const Lines m = messages();
  EXPECT_EQ(Lines(m.end() - 4, m.end()),
            (Lines{"write : not WAIT_OBJECT_0", "1-write_usb USB Error !!!", "close_usb()",
                   "Leave Quorvel_Thread(write)"}));
  // The pipe and its events are released even though the write was given up while pending.
  EXPECT_TRUE(os.open_handles.empty());
}

}  // namespace
}  // namespace qv::test
