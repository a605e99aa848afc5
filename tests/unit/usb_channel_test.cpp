#include "usb/usb_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/fake_system.h"

namespace qv::test {
namespace {

using Lines = std::vector<std::string>;
using Read = FakeBackend::ReadStep;

class ChannelTest : public FakeSystemTest {
 protected:
  // Gives each test one matching device to find; the channel itself is still closed.
  ChannelTest() { os.interfaces = {kDevicePath}; }

  usb::CUSB& usb = usb::usb_channel();

  // Clears the trace after opening, so messages() starts with the transfer under test. A failed
  // ASSERT_TRUE leaves this helper but not the test that called it.
  void open() {
    ASSERT_TRUE(usb.open_usb());
    clear_trace();
  }
};

TEST_F(ChannelTest, OpenBuildsThePipePathAndTracesIt) {
  ASSERT_TRUE(usb.open_usb());
  const std::string dev = kDevicePath;
  const Lines m = messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(Lines(m.end() - 3, m.end()),
            (Lines{"pipeName=" + dev, "pipeName=" + dev + "\\PIPE01", "open_usb() Success"}));
  EXPECT_EQ(os.opened_paths.back(), dev + "\\PIPE01");
  // Only the last open is the pipe; the search for the device opens paths before it.
  EXPECT_EQ(os.open_shares.back(), 0u) << "the pipe is not shared";
  EXPECT_EQ(os.open_flags.back(), os::kFlagOverlapped);

  usb.close_usb();
  ASSERT_TRUE(usb.open_usb_blocking());
  // The blocking variant must open without the overlapped flag, since its transfers complete
  // inside the call.
  EXPECT_EQ(os.open_flags.back(), 0u);
  usb.close_usb();
  EXPECT_TRUE(os.open_handles.empty()) << "pipe and both events released by close";
}

TEST_F(ChannelTest, PipeThatRefusesToOpen) {
  // Just the pipe path refuses, so finding the device still works and the failure must be reported
  // as kPipe with the system's code, 5.
  os.open_errors[std::string(kDevicePath) + "\\PIPE01"] = os::kErrorAccessDenied;
  const usb::Status opened = usb.open_usb();
  EXPECT_FALSE(opened);
  EXPECT_EQ(messages().back(),
            std::string("Failed to open (") + kDevicePath + "\\PIPE01) : GetLastError()=5 \r\n");
  EXPECT_EQ(opened.failure().where, usb::Failure::Where::kPipe);
  EXPECT_EQ(opened.failure().code, os::kErrorAccessDenied);
  clear_trace();
  usb.close_usb();
  // A failed open leaves nothing behind to cancel, and close still traces its line.
  EXPECT_EQ(messages(), Lines{"close_usb()"});
}

TEST_F(ChannelTest, FailedEventCreationReleasesWhatTheOpenMade) {
  // Index 0 is the read event and index 1 the write event. In the second round the read event
  // already exists and must be released too.
  for (int failing : {0, 1}) {
    FakeBackend fresh;
    fresh.interfaces = {kDevicePath};
    fresh.fail_event_creation_at = failing;
    // Replaces the fixture's system until the end of this round, which is why the trace is read
    // from fresh, prefix included, and not through messages().
    os::ScopedBackend scoped(fresh);
    EXPECT_FALSE(usb.open_usb());
    EXPECT_EQ(fresh.trace.back(),
              failing == 0 ? "@~@ : m_OLR.hEvent fail " : "@~@ : m_OLW.hEvent fail ");
    EXPECT_TRUE(fresh.open_handles.empty()) << "event " << failing;
  }
}

TEST_F(ChannelTest, AnOpenNeverLeaksTheHandleItReplaces) {
  ASSERT_TRUE(usb.open_usb());
  ASSERT_TRUE(usb.open_usb());  // no close in between
  usb.close_usb();
  // If the second open merely overwrote its members, the first pipe and events would still be
  // listed here.
  EXPECT_TRUE(os.open_handles.empty());
}

TEST_F(ChannelTest, CloseWithNoPipeOnlyTraces) {
  usb.close_usb();
  EXPECT_EQ(messages(), Lines{"close_usb()"});
}

TEST_F(ChannelTest, WriteThatCompletesAtOnce) {
  open();
  EXPECT_TRUE(
      usb.write_usb("\x1b"
                    "DPR",
                    4));
  EXPECT_EQ(messages(), Lines{"write_usb OK"});
  EXPECT_EQ(os.written,
            "\x1b"
            "DPR");
}

TEST_F(ChannelTest, PendingWriteWaitsAndReportsItsCount) {
  open();
  // The four values are whether the write completes at once, the error it leaves, what the wait
  // returns, and the error of the overlapped result, with 0 for success.
  os.writes.push_back({false, os::kErrorIoPending, os::kWaitObject0, 0});
  EXPECT_TRUE(
      usb.write_usb("\x1b"
                    "DPR",
                    4));
  EXPECT_EQ(messages(), (Lines{"WriteFile() Error : BytesWrite=0,GetLastError()=Overlapped I/O "
                               "operation is in progress. !!!",
                               "GetOverlappedResult(), BytesWrite=4", "write_usb OK"}));
  // One wait of 1000 ms: pending is no failure, although it is traced with an error line.
  EXPECT_EQ(os.waits, (std::vector<std::uint32_t>{1000}));
}

TEST_F(ChannelTest, WriteFailuresAreReportedAsFailures) {
  open();
  // Any error but pending ends the write right away, without asking for its result.
  os.writes.push_back({false, os::kErrorAccessDenied, os::kWaitObject0, 0});
  EXPECT_FALSE(usb.write_usb("1234", 4));
  EXPECT_EQ(messages(),
            Lines{"WriteFile() Error : BytesWrite=0,GetLastError()=Access is denied. !!!"});

  clear_trace();
  os.writes.push_back({false, os::kErrorIoPending, os::kWaitTimeout, 0});
  EXPECT_FALSE(usb.write_usb("1234", 4));
  EXPECT_EQ(messages().back(), "write : not WAIT_OBJECT_0");

  clear_trace();
  // The wait succeeds but the result reports a lost device, so a signalled event alone does not
  // make the write a success.
  os.writes.push_back({false, os::kErrorIoPending, os::kWaitObject0, os::kErrorDeviceNotConnected});
  EXPECT_FALSE(usb.write_usb("1234", 4));
  EXPECT_EQ(messages().back(), "GetOverlappedResult(), BytesWrite=0");
}

TEST_F(ChannelTest, ReplyInTwoPieces) {
  open();
  // After five bytes the channel asks for the remaining three and appends them. The totals run 5 /
  // 8, then 8 / 8.
  os.reads = {Read{"00010", false}, Read{"20A", false}};
  std::uint8_t reply[8];
  ASSERT_TRUE(usb.read_usb(reply));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "0001020A");
  EXPECT_EQ(messages(), (Lines{"5 - (5 / 8)", "3 - (8 / 8)", "read_usb OK"}));
  // Each piece gets the full 10000 ms of its own; the time is not shared across the reply.
  EXPECT_EQ(os.waits, (std::vector<std::uint32_t>{10000, 10000}));
}

TEST_F(ChannelTest, ReadThatCompletesAtOnceIsStillWaitedFor) {
  open();
  // True makes the read complete inside the call. The channel still goes through the wait, so both
  // cases take the same path to the result.
  os.reads = {Read{"0001020A", true}};
  std::uint8_t reply[8];
  ASSERT_TRUE(usb.read_usb(reply));
  EXPECT_EQ(os.waits.size(), 1u);
}

TEST_F(ChannelTest, DeviceThatNeverAnswers) {
  open();
  std::uint8_t reply[8];
  const usb::Status read = usb.read_usb(reply);
  EXPECT_FALSE(read);
  // No read is scripted, so the wait times out; 0x102 is the value of WAIT_TIMEOUT.
  EXPECT_EQ(messages(), Lines{"event_obj=0x102, maybe timeout(10000ms) !!!"});
  EXPECT_EQ(read.failure().where, usb::Failure::Where::kTransfer);
  EXPECT_EQ(read.failure().code, os::kErrorTimeout);
}

TEST_F(ChannelTest, ACompletionClaimingMoreThanAskedCountsOnlyWhatWasAsked) {
  open();
  Read first{"0001", false};
  Read second{"020A", false};
  // The count is capped at what was asked for. Taken at its word, the total would be 4 + 44 = 48,
  // far beyond the eight-byte buffer.
  second.over_report = 40;  // claims 44 bytes where 4 were asked for
  os.reads = {first, second};
  std::uint8_t reply[8];
  ASSERT_TRUE(usb.read_usb(reply));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "0001020A");
  EXPECT_EQ(messages(), (Lines{"4 - (4 / 8)", "4 - (8 / 8)", "read_usb OK"}));
}

TEST_F(ChannelTest, ReadErrors) {
  open();
  std::uint8_t reply[8];
  // The first case fails when the read is issued, the second after a successful wait, when its
  // result is fetched; each leaves a different trace.
  os.reads = {Read{"", false, os::kErrorDeviceNotConnected}};
  EXPECT_FALSE(usb.read_usb(reply));
  EXPECT_EQ(messages(), Lines{"ReadFile() Error !!!, GetLastError()=The device is not connected."});

  clear_trace();
  os.reads = {Read{"", false, os::kErrorIoPending, os::kWaitObject0, os::kErrorAccessDenied}};
  EXPECT_FALSE(usb.read_usb(reply));
  EXPECT_EQ(messages(), (Lines{"GetOverlappedResult() Error !!!, GetLastError()=Access is denied.",
                               "Error(done=0)"}));
}

TEST_F(ChannelTest, AbortedAndEmptyCompletionsCountAsNothingAndTheReadGoesOn) {
  open();
  // An aborted result and an empty one both add 0 bytes and the loop asks again, so the third read
  // still delivers all eight. Only the empty one is traced as EOF.
  os.reads = {Read{"", false, os::kErrorIoPending, os::kWaitObject0, os::kErrorOperationAborted},
              Read{"", false}, Read{"0001020A", false}};
  std::uint8_t reply[8];
  ASSERT_TRUE(usb.read_usb(reply));
  EXPECT_EQ(messages(),
            (Lines{"GetOverlappedResult() Error !!!, GetLastError()=The I/O operation has been "
                   "aborted.",
                   "0 - (0 / 8)", "Received EOF", "0 - (0 / 8)", "8 - (8 / 8)", "read_usb OK"}));
}

TEST_F(ChannelTest, EndlessEmptyCompletionsEndTheRead) {
  open();
  // Far more empty completions than the limit allows, so the read must end by its own count and
  // not because the script ran out.
  for (int i = 0; i < 1000; ++i) os.reads.push_back(Read{"", true});
  std::uint8_t reply[8];
  EXPECT_FALSE(usb.read_usb(reply));
  EXPECT_EQ(static_cast<int>(os.waits.size()), usb::kMaxEmptyReadCompletions);
  EXPECT_EQ(messages().back(), "read_usb : 16 empty completions, no reply !!!");
}

TEST_F(ChannelTest, CancelEndsTheWaitAndRefusesFurtherTransfers) {
  open();
  usb.cancel();
  EXPECT_EQ(os.cancel_calls, 1);
  std::uint8_t reply[8];
  EXPECT_FALSE(usb.read_usb(reply));
  EXPECT_FALSE(usb.write_usb("1234", 4));
  // The blocking write has to honour the cancel as well; the empty os.written below shows that no
  // bytes got through.
  std::uint32_t written = 0;
  EXPECT_FALSE(usb.write_usb_blocking("1234", 4, written));
  EXPECT_TRUE(os.written.empty());
  // The cancel sticks to the pipe it reached; after resume() the next open
  // starts afresh.
  usb.resume();
  usb.close_usb();
  open();
  EXPECT_TRUE(usb.write_usb("1234", 4));
}

// A transfer given up on its wait may still be owned by the system: closing
// cancels it and waits for it before the pipe and its events go, and adds no
// trace line.
struct Abandoned {
  const char* name;
  // Returns the outcome of the transfer, so false means it was given up as intended.
  bool (*give_up)(usb::CUSB& usb, FakeBackend& os);
};

const Abandoned kAbandoned[] = {
    {"a read that timed out",
     [](usb::CUSB& usb, FakeBackend&) {
       std::uint8_t reply[8];
       // A failed write returns true here, which trips the caller's ASSERT_FALSE instead of
       // passing for the timeout under test.
       return !usb.write_usb("1234", 4) || usb.read_usb(reply);  // no reply comes
     }},
    {"a write not done within 1000 ms",
     [](usb::CUSB& usb, FakeBackend& os) {
       os.writes.push_back({false, os::kErrorIoPending, os::kWaitTimeout, 0});
       return static_cast<bool>(usb.write_usb("1234", 4));
     }},
};

TEST_F(ChannelTest, TransferGivenUpOnIsCancelledAndAwaitedBeforeThePipeCloses) {
  for (const Abandoned& c : kAbandoned) {
    SCOPED_TRACE(c.name);
    FakeBackend fresh;
    fresh.interfaces = {kDevicePath};
    os::ScopedBackend scoped(fresh);
    ASSERT_TRUE(usb.open_usb());
    ASSERT_FALSE(c.give_up(usb, fresh));
    // Drops what the open and the transfer recorded, leaving the calls made by close alone.
    fresh.trace.clear();
    fresh.calls.clear();
    fresh.waits.clear();

    usb.close_usb();
    // The system may still write to the buffer and signal the event until the transfer has ended.
    // So the cancel comes first, then the wait and the result, and the handles go last.
    EXPECT_EQ(fresh.calls,
              (Lines{"cancel", "wait", "result", "close device", "close event", "close event"}));
    EXPECT_EQ(fresh.waits, (std::vector<std::uint32_t>{usb::kCancelWaitMs}));
    EXPECT_EQ(fresh.devices_closed_while_pending, 0);
    EXPECT_EQ(fresh.events_closed_while_pending, 0);
    // Must hold before fresh goes out of scope, as the channel lives on into the next round.
    EXPECT_TRUE(fresh.open_handles.empty());
    ASSERT_EQ(fresh.trace.size(), 1u);
    EXPECT_EQ(fresh.trace[0], "@~@ : close_usb()");
  }
}

TEST_F(ChannelTest, AnOpenThatReplacesAPipeSettlesItsTransferFirst) {
  open();
  std::uint8_t reply[8];
  ASSERT_FALSE(usb.read_usb(reply));
  os.calls.clear();
  ASSERT_TRUE(usb.open_usb());  // no close in between
  // Searched for as an unbroken run, because the new open adds calls of its own around it.
  const Lines settled = {"cancel", "wait", "result", "close device"};
  EXPECT_NE(std::search(os.calls.begin(), os.calls.end(), settled.begin(), settled.end()),
            os.calls.end())
      << "the old pipe closes only after its read was cancelled and waited for";
  EXPECT_EQ(os.events_closed_while_pending, 0);
  EXPECT_EQ(os.devices_closed_while_pending, 0);
}

TEST_F(ChannelTest, NothingOutstandingMeansNoCancelAndNoExtraWait) {
  open();
  os.reads = {Read{"0001020A", false}};
  std::uint8_t reply[8];
  ASSERT_TRUE(usb.write_usb("1234", 4));
  ASSERT_TRUE(usb.read_usb(reply));
  os.calls.clear();
  usb.close_usb();
  // Both transfers finished, so close goes straight to the handles. The exact match also rules out
  // an extra wait.
  EXPECT_EQ(os.calls, (Lines{"close device", "close event", "close event"}));

  // Failures that never left a transfer under way.
  open();
  os.waits.clear();
  // This write is refused at once and never waits; the next one and the read wait once each, which
  // gives the two entries expected at the end.
  os.writes.push_back({false, os::kErrorAccessDenied, os::kWaitObject0, 0});
  EXPECT_FALSE(usb.write_usb("1234", 4));
  os.writes.push_back({false, os::kErrorIoPending, os::kWaitObject0, os::kErrorDeviceNotConnected});
  EXPECT_FALSE(usb.write_usb("1234", 4));
  os.reads = {Read{"", false, os::kErrorIoPending, os::kWaitObject0, os::kErrorAccessDenied}};
  EXPECT_FALSE(usb.read_usb(reply));
  usb.close_usb();
  EXPECT_EQ(os.cancel_calls, 0);
  EXPECT_EQ(os.waits, (std::vector<std::uint32_t>{usb::kWriteWaitMs, usb::kReadWaitMs}))
      << "only the transfers' own waits";
}

TEST_F(ChannelTest, ATransferTheDriverWillNotLetGoIsNeverReused) {
  os.cancel_ends_transfers = false;
  open();
  std::uint8_t reply[8] = {};
  ASSERT_FALSE(usb.read_usb(reply));
  const void* stuck_buffer = os.read_buffers.back();
  const os::Overlapped* stuck_record = os.read_records.back();
  const os::Handle stuck_event = stuck_record->event;
  EXPECT_NE(static_cast<const void*>(reply), stuck_buffer) << "the caller's buffer was handed out";

  usb.close_usb();
  EXPECT_EQ(os.cancel_calls, 1);
  EXPECT_EQ(os.waits.back(), usb::kCancelWaitMs) << "the wait for it is bounded";
  EXPECT_EQ(os.events_closed_while_pending, 0);
  EXPECT_EQ(os.open_handles.count(stuck_event), 1u) << "its event stays for the system to signal";
  EXPECT_EQ(messages().back(), "close_usb()");

  // The next request gets a record, event and buffer of its own.
  open();
  os.reads = {Read{"0001020A", false}};
  ASSERT_TRUE(usb.read_usb(reply));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 8), "0001020A");
  EXPECT_NE(os.read_records.back(), stuck_record);
  EXPECT_NE(os.read_buffers.back(), stuck_buffer);
  EXPECT_NE(os.read_records.back()->event, stuck_event);

  // Let go at last, so no grave is left for a later test's system.
  os.complete_held_transfers();
  usb.close_usb();
  EXPECT_EQ(os.open_handles.count(stuck_event), 0u);
}

// Channels are one per run, so a transfer the driver holds must outlive the
// channel that gave it up, and go (with its event) once the driver lets go.
TEST_F(ChannelTest, ATransferGivenUpOnOutlivesItsChannelUntilTheSystemIsDoneWithIt) {
  os.cancel_ends_transfers = false;
  const std::size_t graves_before = usb::CUSB::graves();
  os::Handle stuck_event = os::kNoHandle;
  {
    usb::CUSB run_channel;
    ASSERT_TRUE(run_channel.open_usb());
    std::uint8_t reply[8] = {};
    ASSERT_FALSE(run_channel.read_usb(reply));
    stuck_event = os.read_records.back()->event;
  }  // the run ends; its channel goes
  EXPECT_EQ(usb::CUSB::graves(), graves_before + 1) << "the record and bytes are still held";
  EXPECT_EQ(os.open_handles.count(stuck_event), 1u);

  usb.close_usb();  // any later request looks at the graves
  EXPECT_EQ(usb::CUSB::graves(), graves_before + 1) << "the driver has not let go yet";
  EXPECT_EQ(os.open_handles.count(stuck_event), 1u);

  os.complete_held_transfers();
  usb.close_usb();
  EXPECT_EQ(usb::CUSB::graves(), graves_before);
  EXPECT_EQ(os.open_handles.count(stuck_event), 0u) << "its event is closed, once";
}

}  // namespace
}  // namespace qv::test
