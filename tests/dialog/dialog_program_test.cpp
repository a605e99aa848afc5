// quorvel, the dialog program, as a whole process: what it answers on its
// command line before any window opens, and its built-in simulated device
// cleaned away when a signal ends it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "quorvel_version.h"
#include "tests/support/process.h"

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
