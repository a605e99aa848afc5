// run_device_command on the fake system: what a failed run costs besides its
// own transfer, and how a stop ends a run the driver holds.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "cli/cli_form.h"
#include "cli/device_run.h"
#include "cli/device_runs.h"
#include "cli/options.h"
#include "cli/results_writer.h"
#include "platform/cancellable_backend.h"
#include "tests/unit/fake_system.h"
#include "usb/listed_device.h"
#include "usb/usb_channel.h"

namespace qv::test {
namespace {

// Long enough for a loaded machine under a sanitizer; only reached when the
// run under test hangs, which then fails the test instead of ctest's limit.
constexpr std::chrono::milliseconds kPatience{10000};

template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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

// A station's stop while a driver holds a send's blocking write and never
// lets go of it, nor cancels it: the run ends, cut off, instead of holding
// its thread and the stop's wait for ever. The write, its bytes and its
// handle stay with the system until the driver lets go; the bytes it then
// takes are the file's, though the run's send buffer is long gone.
TEST_F(CommandsTest, AStopEndsASendWhoseWriteTheDriverNeverLetsGoOf) {
  os.cancel_sticks = false;  // the bare system's cancel, beneath the layer
  os.hold_blocking_writes = true;
  const std::string content(4096, 's');
  os.files["data.bin"] = content;
  os::CancellableBackend layer(os);
  const os::ScopedBackend installed(layer);

  cli::Invocation in;
  in.args = {"send", "data.bin"};
  cli::CliForm form(false);
  form.path = "data.bin";
  form.repeat = "1";
  const cli::DeviceRunSetup setup{in, form};
  usb::ListedDevice device;
  device.interface_path = kDevicePath;
  device.id = "QV0001";

  cli::DeviceResult result;
  std::atomic<bool> ended{false};
  cli::DeviceRuns runs;
  runs.start([&](cli::DeviceRuns::Control& control) {
    result = cli::run_one(setup, device, control, nullptr, -1);
    ended = true;
  });
  ASSERT_TRUE(os.wait_held_writes(1, kPatience)) << "the send never reached the driver";
  const os::Handle device_handle = os.held_write_device();

  const auto stop_began = std::chrono::steady_clock::now();
  runs.stop();
  auto waited = std::async(std::launch::async, [&] { runs.wait_all(); });
  const bool all_ended = waited.wait_for(kPatience) == std::future_status::ready;
  const double stop_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_began).count();
  RecordProperty("stop_ms", static_cast<int>(stop_seconds * 1000));
  const std::size_t held_at_the_end = os.held_writes();
  const std::size_t given_up = layer.writes_given_up();
  const bool handle_open_at_the_end = os.open_handles.count(device_handle) != 0;
  if (!all_ended) os.release_held_writes();  // lets the run end, to fail cleanly
  waited.wait();

  ASSERT_TRUE(all_ended) << "the stop's wait is held by the driver's write";
  EXPECT_TRUE(ended);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.cut_off);
  EXPECT_EQ(cli::failure_text(result), "Cancelled after 0 / 1.");
  EXPECT_EQ(held_at_the_end, 1u) << "the driver still holds the write";
  EXPECT_EQ(given_up, 1u);
  EXPECT_TRUE(handle_open_at_the_end)
      << "closing a handle a synchronous write holds would wait for the write";
  EXPECT_EQ(os.devices_closed_while_writing, 0);

  os.release_held_writes();
  ASSERT_TRUE(eventually([&] { return layer.writes_given_up() == 0; }));
  EXPECT_EQ(os.written, content) << "the bytes the driver took late";
  EXPECT_EQ(os.open_handles.count(device_handle), 0u) << "closed once the write ended";
  EXPECT_EQ(os.devices_closed_while_writing, 0);
}

}  // namespace
}  // namespace qv::test
