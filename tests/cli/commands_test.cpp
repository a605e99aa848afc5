// run_device_command on the fake system: what a failed run costs besides its
// own transfer.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include "cli/cli_form.h"
#include "tests/unit/fake_system.h"
#include "usb/usb_channel.h"

namespace qv::test {
namespace {

class CommandsTest : public FakeSystemTest {
 protected:
  CommandsTest() { os.interfaces = {kDevicePath}; }

  // The discovery walks one `read` takes, its request's write ending aborted.
  int walks_of_an_aborted_read(bool stopped) {
    os.writes = {FakeBackend::WriteStep{false, os::kErrorOperationAborted}};
    if (stopped) usb::usb_channel().cancel();
    cli::CliForm form(false);
    const int before = os.class_devs_calls;
    const cli::DeviceResult result = cli::run_device_command("read", form, std::nullopt);
    EXPECT_FALSE(result.ok());
    usb::usb_channel().close_usb();
    usb::usb_channel().resume();
    return os.class_devs_calls - before;
  }
};

// A stop cuts off every run at once; each one that looked for its device
// again before its "Cancelled." line made the stop of many devices take
// seconds. A transfer aborted without a stop still asks whether the device
// is there (unplugged or not tells the cause).
TEST_F(CommandsTest, ARunCutOffByAStopLooksForNoDeviceAgain) {
  const int unstopped = walks_of_an_aborted_read(false);
  const int stopped = walks_of_an_aborted_read(true);
  EXPECT_EQ(stopped, unstopped - 1) << "the presence walk is left out after a stop";
}

}  // namespace
}  // namespace qv::test
