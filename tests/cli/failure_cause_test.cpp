/*
 * Checks the one-line causes shown for device and file failures. The fixture tests install a fake
 * backend with known message texts and pass tables of inputs to device_failure_line: where the
 * request stopped, its code, the selector, and whether the device is still present. The Linux
 * tests leave the fake out and first turn errno and libusb values into codes with the platform's
 * own mapping, so a change in that mapping or its texts shows up here as a changed line.
 */
#include "cli/failure_cause.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_backend.h"

#ifndef _WIN32
#include <libusb-1.0/libusb.h>

#include <cerrno>

#include "platform/linux/errors.h"
#endif

namespace qv::test {
namespace {

using Where = usb::Failure::Where;

// The system's texts as the platform gives them, with their line break.
class FailureCauseTest : public ::testing::Test {
 protected:
  FailureCauseTest() : installed_(os) {
    // The line break must not reach the cause: the tables expect these words inside brackets with
    // nothing after the full stop. A code given no text here, such as kErrorTimeout, is expected
    // as its number in hexadecimal: 1460 becomes "Unknown error 0x5B4".
    os.messages[os::kErrorFileNotFound] = "The system cannot find the file specified.\r\n";
    os.messages[os::kErrorGenFailure] = "A device attached to the system is not functioning.\r\n";
    os.messages[os::kErrorIoDevice] =
        "The request could not be performed because of an I/O device error.\r\n";
    os.messages[os::kErrorNotReady] = "The device is not ready.\r\n";
    os.messages[os::kErrorSharingViolation] =
        "The process cannot access the file because it is being used by another process.\r\n";
  }

  FakeBackend os;

 private:
  // Must stay declared after os: members are built in order and destroyed in reverse, so the
  // backend exists before installed_ takes it and is still alive when installed_ goes.
  os::ScopedBackend installed_;
};

#ifdef _WIN32
const std::string kPermissionDenied = "Permission denied on the device.";
#else
const std::string kPermissionDenied =
    "Permission denied on the device: install the quorvel package's udev rule "
    "(70-quorvel.rules) and plug the device in again, or add yourself to group lp.";
#endif
const std::string kNotConnected =
    "USB not connected. (no device with vendor 0525 and product a701)";
const std::string kUnplugged = "Device unplugged during the transfer.";
// Kept without the detail: the table appends the system's text in brackets, and the
// lost-connection test appends just the opening bracket.
const std::string kIoError = "Input/output error on the device.";

// Each way a request fails, and each platform code, to its one line.
TEST_F(FailureCauseTest, EachCodeHasItsOneLineCause) {
  struct Case {
    Where where;
    os::ErrorCode code;
    bool still_present;
    const char* selector;
    std::string line;
  };
  // Rows that differ in one input show what decides the line. kNotChosen with an empty selector
  // reads as not connected, while "QV0009" is named. kErrorDeviceNotConnected means empty reads
  // while the device is present and an unplug once it is gone, but kErrorNotReady gives the same
  // line both ways. kErrorFileNotFound is a failed open at kNotOpened and an input/output error at
  // kPipe.
  const Case cases[] = {
      {Where::kNoDevice, 0, false, "", kNotConnected},
      {Where::kNotChosen, 0, true, "", kNotConnected},
      {Where::kNotChosen, 0, true, "QV0009",
       "No device \"QV0009\" among those connected (quorvel-cli list shows them)."},
      {Where::kReply, 0, true, "", "Reply not understood: it holds no hexadecimal number."},
      // Codes that tell the cause wherever the request stopped.
      {Where::kPipe, os::kErrorNoMoreItems, false, "", kNotConnected},
      {Where::kNotOpened, os::kErrorAccessDenied, true, "", kPermissionDenied},
      {Where::kPipe, os::kErrorAccessDenied, true, "", kPermissionDenied},
      {Where::kNotOpened, os::kErrorBusy, true, "", "Device busy: another program has it open."},
      {Where::kPipe, os::kErrorSharingViolation, true, "",
       "Device busy: another program has it open."},
      // Listed but not opened: the system's own words, or its number.
      {Where::kNotOpened, os::kErrorFileNotFound, true, "",
       "Device present but not opened. (The system cannot find the file specified.)"},
      {Where::kNotOpened, os::kErrorTimeout, true, "",
       "Device present but not opened. (Unknown error 0x5B4)"},
      // A pipe or transfer that failed.
      {Where::kTransfer, os::kErrorTimeout, true, "", "No answer from the device in time."},
      {Where::kTransfer, os::kErrorOperationAborted, true, "", "Transfer cancelled."},
      {Where::kTransfer, os::kErrorDeviceNotConnected, true, "",
       "No reply from the device: its reads came back empty."},
      {Where::kTransfer, os::kErrorDeviceNotConnected, false, "", kUnplugged},
      {Where::kPipe, os::kErrorFileNotFound, true, "",
       kIoError + " (The system cannot find the file specified.)"},
      {Where::kTransfer, os::kErrorGenFailure, true, "",
       kIoError + " (A device attached to the system is not functioning.)"},
      {Where::kTransfer, os::kErrorIoDevice, true, "",
       kIoError + " (The request could not be performed because of an I/O device error.)"},
      {Where::kTransfer, os::kErrorBrokenPipe, true, "", kIoError + " (Unknown error 0x6D)"},
      {Where::kTransfer, os::kErrorNotReady, true, "",
       "Device failure. (The device is not ready.)"},
      {Where::kTransfer, os::kErrorNotReady, false, "",
       "Device failure. (The device is not ready.)"},
  };
  for (const Case& c : cases) {
    // The rows share one EXPECT, so its position alone would not say which row failed.
    SCOPED_TRACE(testing::Message() << "where " << static_cast<int>(c.where) << ", code " << c.code
                                    << (c.still_present ? ", present" : ", gone"));
    EXPECT_EQ(cli::device_failure_line({c.where, c.code}, c.selector, c.still_present), c.line);
  }
}

// The codes a terminal hanging up, a driver's "gone", a bare I/O error or a
// simulated device's pipe closing end with: an unplugged device when it has
// gone, an error on the device when it is still there.
TEST_F(FailureCauseTest, ALostConnectionIsAnUnplugOnlyWhenTheDeviceHasGone) {
  for (const os::ErrorCode code :
       {os::kErrorBrokenPipe, os::kErrorFileNotFound, os::kErrorPathNotFound, os::kErrorGenFailure,
        os::kErrorIoDevice, os::kErrorNoData, os::kErrorPipeNotConnected}) {
    SCOPED_TRACE(code);
    for (const Where where : {Where::kPipe, Where::kTransfer}) {
      EXPECT_EQ(cli::device_failure_line({where, code}, "", false), kUnplugged);
      // With position 0, rfind can match only at the start, so a result of 0 means the line begins
      // with this prefix. The detail is not compared, since several of these codes, kErrorNoData
      // among them, get no text from the fixture.
      EXPECT_EQ(cli::device_failure_line({where, code}, "", true).rfind(kIoError + " (", 0), 0u);
    }
  }
}

// A sharing violation has a system text in the fixture, yet the function's own words are expected
// for it. For a missing file the system's text comes back, without its line break.
TEST_F(FailureCauseTest, AFileThatWouldNotOpen) {
  EXPECT_EQ(cli::file_failure_cause(os::kErrorSharingViolation), "another program is writing it");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorFilenameTooLong),
            "the path is longer than 255 characters");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorAccessDenied), "Access is denied.");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorFileNotFound),
            "The system cannot find the file specified.");
}

#ifndef _WIN32
// What a user reads for what happens on Linux: the error a system call or
// libusb gives at each step, through the platform's own mapping and texts
// (the native backend, not a table of the codes the lines are chosen by).
TEST(FailureCauseOnLinux, WhatHappensGivesItsLine) {
  namespace os_linux = os::linux_impl;
  // No fixture is used here, so the fake backend's texts play no part in the lines expected below.
  const auto from_errno = os_linux::error_from_errno;
  struct Case {
    const char* what;
    Where where;
    os::ErrorCode code;
    bool still_present;
    std::string line;
  };
  // Ends with an open bracket that the rows close: in "input/output error (EIO))" the first
  // closing bracket belongs to the errno name and the second to the detail.
  const std::string io_error = "Input/output error on the device. (";
  // ENODEV comes at three points: at the open it is "present but not opened", in a transfer with
  // the device gone it is an unplug, and with the device still there it stands for reads that came
  // back empty. A stalled libusb endpoint is expected to carry the EIO text, so both give the same
  // line.
  const Case cases[] = {
      {"the node's permissions keep the user out", Where::kNotOpened, from_errno(EACCES), true,
       kPermissionDenied},
      {"usblp's one opener is another program", Where::kNotOpened, from_errno(EBUSY), true,
       "Device busy: another program has it open."},
      {"the node went between the listing and the open", Where::kNotOpened, from_errno(ENOENT),
       true, "Device present but not opened. (no such file or directory (ENOENT))"},
      {"the driver refuses the open", Where::kNotOpened, from_errno(ENODEV), true,
       "Device present but not opened. (no such device (ENODEV))"},
      {"libusb: no permission on the raw USB node", Where::kNotOpened,
       os_linux::error_from_libusb(LIBUSB_ERROR_ACCESS), true, kPermissionDenied},
      {"libusb: the interface is claimed", Where::kNotOpened,
       os_linux::error_from_libusb(LIBUSB_ERROR_BUSY), true,
       "Device busy: another program has it open."},
      {"a reply that never comes", Where::kTransfer, from_errno(ETIMEDOUT), true,
       "No answer from the device in time."},
      {"libusb: a transfer timed out", Where::kTransfer,
       os_linux::error_from_usb_transfer(LIBUSB_TRANSFER_TIMED_OUT), true,
       "No answer from the device in time."},
      {"usblp: unplugged during a transfer", Where::kTransfer, from_errno(ENODEV), false,
       kUnplugged},
      {"usblp: an I/O error as the device goes", Where::kTransfer, from_errno(EIO), false,
       kUnplugged},
      {"libusb: the device went", Where::kTransfer,
       os_linux::error_from_usb_transfer(LIBUSB_TRANSFER_NO_DEVICE), false, kUnplugged},
      {"usblp: reads that keep coming back empty", Where::kTransfer, from_errno(ENODEV), true,
       "No reply from the device: its reads came back empty."},
      {"usblp: an I/O error, the device still there", Where::kTransfer, from_errno(EIO), true,
       io_error + "input/output error (EIO))"},
      {"a terminal standing in for the device hung up", Where::kTransfer, from_errno(EPIPE), true,
       io_error + "broken pipe (EPIPE))"},
      {"libusb: the endpoint stalled", Where::kTransfer,
       os_linux::error_from_usb_transfer(LIBUSB_TRANSFER_STALL), true,
       io_error + "input/output error (EIO))"},
      {"a stop cancelled the transfer", Where::kTransfer, from_errno(ECANCELED), true,
       "Transfer cancelled."},
      {"libusb: a stop cancelled the transfer", Where::kTransfer,
       os_linux::error_from_usb_transfer(LIBUSB_TRANSFER_CANCELLED), true, "Transfer cancelled."},
      {"something no line is made for", Where::kTransfer, from_errno(ENOSPC), true,
       "Device failure. (no space left on device (ENOSPC))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::device_failure_line({c.where, c.code}, "", c.still_present), c.line) << c.what;
  }
}

// Whatever error comes, wherever it stops the request: one line that
// starts with the words of one cause, and carries the system's own text
// where its words name no cause by themselves.
TEST(FailureCauseOnLinux, EveryErrorGivesOneLineOfAKnownCause) {
  // No entry is a prefix of another, so a line matches one at most, and the count below tells a
  // known cause (1) from unknown wording (0). A new cause that an errno can lead to needs its
  // opening words here.
  const std::string kinds[] = {
      "USB not connected.",
      "Permission denied on the device",
      "Device busy:",
      "Device present but not opened.",
      "No answer from the device",
      "Transfer cancelled.",
      "No reply from the device:",
      "Device unplugged during the transfer.",
      "Input/output error on the device.",
      "Device failure.",
  };
  // Runs from 1 to 133, the end of Linux's usual errno numbering, gaps included. Three stages and
  // two presence states make that 798 lines.
  for (int error_number = 1; error_number < 134; ++error_number) {
    const os::ErrorCode code = os::linux_impl::error_from_errno(error_number);
    // The other stages, kNoDevice, kNotChosen and kReply, come with code 0 in the table above, so
    // they have no errno to vary.
    for (const Where where : {Where::kNotOpened, Where::kPipe, Where::kTransfer}) {
      for (const bool present : {true, false}) {
        const std::string line = cli::device_failure_line({where, code}, "", present);
        SCOPED_TRACE(testing::Message() << "errno " << error_number << ": " << line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        int starts = 0;
        for (const std::string& kind : kinds) starts += line.rfind(kind, 0) == 0 ? 1 : 0;
        EXPECT_EQ(starts, 1);
        // These three kinds do not name the cause by themselves, so the system's text has to
        // follow in brackets. ENOSPC in a transfer, for example, gives "Device failure. (no space
        // left on device (ENOSPC))", which passes both checks below.
        const bool with_detail = line.rfind("Device failure.", 0) == 0 ||
                                 line.rfind("Device present but not opened.", 0) == 0 ||
                                 line.rfind("Input/output error", 0) == 0;
        if (with_detail) {
          EXPECT_EQ(line.back(), ')');
          EXPECT_NE(line.find(" ("), std::string::npos);
        }
      }
    }
  }
}
#endif

}  // namespace
}  // namespace qv::test
