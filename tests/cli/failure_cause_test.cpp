/*
 * Checks the one-line causes shown to a user when a device request or a file open fails. Each
 * device case feeds the stage that failed, the platform code, the selector and whether the device
 * is still present to device_failure_line() and compares the whole line or its start. A fake
 * backend supplies the system's message texts, so the expected wording does not hang on the
 * machine running the tests.
 */
#include "cli/failure_cause.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/fake_backend.h"

namespace qv::test {
namespace {

using Where = usb::Failure::Where;

// The system's texts as the platform gives them, with their line break.
class FailureCauseTest : public ::testing::Test {
 protected:
  // The expected lines hold these texts without the trailing "\r\n", so the tests also check that
  // the line break is dropped.
  FailureCauseTest() : installed_(os) {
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
  // Declared after `os`, so the fake exists before it is installed and is still alive when this
  // member is destroyed.
  os::ScopedBackend installed_;
};

#ifdef _WIN32
// The advice about the udev rule and the group makes sense off Windows only, so the expected text
// differs by platform.
const std::string kPermissionDenied = "Permission denied on the device.";
#else
const std::string kPermissionDenied =
    "Permission denied on the device: install the quorvel package's udev rule "
    "(70-quorvel.rules) and plug the device in again, or add yourself to group lp.";
#endif
const std::string kNotConnected =
    "USB not connected. (no device with vendor 0525 and product a701)";
const std::string kUnplugged = "Device unplugged during the transfer.";
const std::string kIoError = "Input/output error on the device.";

// Each way a request fails, and each platform code, to its one line.
TEST_F(FailureCauseTest, EachCodeHasItsOneLineCause) {
  // One call and its expected line: `where` and `code` form the failure, `selector` is the device
  // asked for, empty when none was named, and `still_present` tells whether it is still connected.
  struct Case {
    Where where;
    os::ErrorCode code;
    bool still_present;
    const char* selector;
    std::string line;
  };
  // The same code can give different lines. A timeout reads "not opened" when opening failed but
  // "No answer" during a transfer, and kErrorDeviceNotConnected means empty reads while the device
  // is present and an unplug once it has gone. kErrorNotReady gives one line either way. Codes
  // with no text in the fixture appear in hexadecimal: 1460 becomes 0x5B4 and 109 becomes 0x6D.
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
    // Names the row in a failure report, since every row is checked by the same statement.
    SCOPED_TRACE(testing::Message() << "where " << static_cast<int>(c.where) << ", code " << c.code
                                    << (c.still_present ? ", present" : ", gone"));
    EXPECT_EQ(cli::device_failure_line({c.where, c.code}, c.selector, c.still_present), c.line);
  }
}

// The codes a terminal hanging up, a driver's "gone", a bare I/O error or a
// simulated device's pipe closing end with: an unplugged device when it has
// gone, an error on the device when it is still there.
TEST_F(FailureCauseTest, ALostConnectionIsAnUnplugOnlyWhenTheDeviceHasGone) {
  // Seven codes at two stages give 14 pairs, each tried with the device gone and with it present.
  // The pipe stage must agree with the transfer stage.
  for (const os::ErrorCode code :
       {os::kErrorBrokenPipe, os::kErrorFileNotFound, os::kErrorPathNotFound, os::kErrorGenFailure,
        os::kErrorIoDevice, os::kErrorNoData, os::kErrorPipeNotConnected}) {
    SCOPED_TRACE(code);
    for (const Where where : {Where::kPipe, Where::kTransfer}) {
      EXPECT_EQ(cli::device_failure_line({where, code}, "", false), kUnplugged);
      // rfind() with position 0 can match only at the start, so a result of 0 means the line
      // begins with the I/O error and an opening parenthesis. The detail after it varies with the
      // code and is left unchecked.
      EXPECT_EQ(cli::device_failure_line({where, code}, "", true).rfind(kIoError + " (", 0), 0u);
    }
  }
}

// File causes are fragments or system sentences, without the device wording. Sharing and overlong
// names have a wording of their own, while a missing file yields the fixture's system text with
// its line break removed.
TEST_F(FailureCauseTest, AFileThatWouldNotOpen) {
  EXPECT_EQ(cli::file_failure_cause(os::kErrorSharingViolation), "another program is writing it");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorFilenameTooLong),
            "the path is longer than 255 characters");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorAccessDenied), "Access is denied.");
  EXPECT_EQ(cli::file_failure_cause(os::kErrorFileNotFound),
            "The system cannot find the file specified.");
}

}  // namespace
}  // namespace qv::test
