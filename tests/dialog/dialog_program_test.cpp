// quorvel, the dialog program, as a whole process: what it answers on its
// command line before any window opens, and its built-in simulated device
// cleaned away when a signal ends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "quorvel_version.h"
#include "sim/linux/pty_device.h"
#include "sim/linux/sysfs_tree.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace qv::test {
namespace {

// The dialog program answers --help, --version and mistakes on its command
// line itself, before any window opens (no display needed), and says why its
// built-in device did not start.
TEST(DialogProgram, AnswersItsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_starts;
    std::string err;
  } const cases[] = {
      {{"--help"}, 0, "usage: quorvel [--device DEVICE] [--simulate", ""},
      {{"--version"}, 0, "quorvel " QUORVEL_VERSION "\n", ""},
      {{"--simulate", "--frobnicate"},
       2,
       "",
       "quorvel: unknown option '--frobnicate'\nTry 'quorvel --help'.\n"},
      {{"extra"}, 2, "", "quorvel: unexpected argument 'extra'\nTry 'quorvel --help'.\n"},
      {{"--device"},
       2,
       "",
       "quorvel: --device needs a serial number, a node or a path\nTry 'quorvel --help'.\n"},
      {{"--device=all"},
       2,
       "",
       "quorvel: the dialog drives one device: --device all is quorvel-cli's\nTry 'quorvel "
       "--help'.\n"},
      {{"--silent"},
       2,
       "",
       "quorvel: simulated-device options need --simulate\nTry 'quorvel --help'.\n"},
      {{"--simulate", "--record", "/nonexistent-folder/r.bin"},
       1,
       "",
       "quorvel: the simulated device did not start: cannot open /nonexistent-folder/r.bin: No "
       "such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), QUORVEL_APP_PATH);
    // No display: had the window been tried, the toolkit would fail instead.
    Outcome o = run_process(argv, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(o.exit_code, c.exit_code) << c.args[0] << "\n" << o.err;
    EXPECT_EQ(o.out.rfind(c.out_starts, 0), 0u) << o.out;
    EXPECT_EQ(o.err, c.err);
  }
}

// A serial two attached devices share names neither: the dialog refuses it
// before any window opens, naming their nodes, as the command line does.
TEST(DialogProgram, RefusesADeviceNameTwoDevicesShare) {
  TempDir root;
  std::string error;
  ASSERT_TRUE(sim::make_sysfs_skeleton(root.path(), nullptr, &error)) << error;
  for (unsigned n = 0; n < 2; ++n) {
    sim::SysfsInterface twin =
        sim::simulated_printer("1-" + std::to_string(n + 1), n, std::string("QV1"));
    twin.node_target = "/dev/null";
    ASSERT_TRUE(sim::add_sysfs_interface(root.path(), twin, nullptr, &error)) << error;
  }
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"QUORVEL_DEVICE=QV1"}}) {
    std::vector<std::string> args{QUORVEL_APP_PATH};
    if (env.empty()) args.insert(args.end(), {"--device", "QV1"});
    std::vector<std::string> all_env{"QUORVEL_DEVICE_ROOT=" + root.path(),
                                     "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    const Outcome o = run_process(args, all_env);
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_EQ(o.err, "quorvel: \"QV1\" names 2 devices (" + root.path() + "/dev/usb/lp0, " +
                         root.path() +
                         "/dev/usb/lp1); choose one by its node or interface "
                         "path\nTry 'quorvel --help'.\n");
  }
}

TEST(DialogProgram, SimulateRemovesItsFolderWhenInterrupted) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a handler only once the thread the signal landed on
  // enters one of its interceptors; the signal can wait in a thread parked
  // where it never does. The normal and AddressSanitizer builds check this.
  GTEST_SKIP() << "signal delivery is deferred under ThreadSanitizer";
#endif
  for (int signal_number : {SIGINT, SIGTERM}) {
    const Interrupted run =
        interrupt_once_simulating({QUORVEL_APP_PATH, "--simulate"}, signal_number,
                                  {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORMTHEME="});
    EXPECT_TRUE(run.was_ready) << "signal " << signal_number;
    EXPECT_EQ(run.exit_code, 128 + signal_number) << "ends as the signal would end it";
    EXPECT_EQ(run.folders_left, std::vector<std::string>{}) << "signal " << signal_number;
  }
}

}  // namespace
}  // namespace qv::test
