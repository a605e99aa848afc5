// quorvel-sim for Windows: a stand-in for the device, for tests and for people
// without one. It serves the device's interface list and pipe under a pipe
// root, says "ready", and serves until Ctrl+C, Ctrl+Break or the console
// closes. Programs find it when QUORVEL_DEVICE_ROOT holds the same root.
#include <memory>
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "sim/options.h"
#include "sim/sim_program.h"
#include "sim/win32/pipe_device_set.h"

namespace {

using qv::sim::Options;

// Kept in lower case because has_pipe_prefix() folds only the name it checks, not this text.
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

bool has_pipe_prefix(const std::string& name) {
  return qv::os::starts_ignoring_case(name, kPipePrefix);
}

// The named-pipe devices under one pipe root.
class WindowsSim final : public qv::sim::SimProgram {
 public:
  const char* usage_before_options() const override {
    return "usage: quorvel-sim ROOT [options]\n"
           "       quorvel-sim --version\n"
           "Simulates the Quorvel device on the named pipes ROOT (its interface list)\n"
           "and ROOT-lpN (its pipe; with --devices N, one for each device). ROOT is\n"
           "\\\\.\\pipe\\NAME or just NAME; point the programs at it with\n"
           "QUORVEL_DEVICE_ROOT=\\\\.\\pipe\\NAME.\n"
           "Prints \"ready\" once a client may connect; Ctrl+C or Ctrl+Break ends it.\n"
           "Options (--zero-length and --mode are not available on Windows):\n";
  }
  const char* usage_after_options() const override {
    return "Options of the pipe itself, for tests:\n"
           "  --pipe-name NAME    serve the device pipe as \\\\.\\pipe\\NAME instead of\n"
           "                      ROOT-lpN (where a registered interface links to)\n"
           "  --pipe-buffer BYTES the pipe's buffer size in both directions\n"
           "  --read-pause MS     a slow device, waiting MS after a client connects and\n"
           "                      after each take of its bytes before reading on\n"
           "                      (0 to 60000)\n";
  }

  // Returns an empty string when the command line is accepted, otherwise the reason it is not. It
  // sets both root_ and devices_, which start() and stop() use unchecked, so it must succeed
  // before either runs.
  std::string prepare(const Options& options, const std::vector<std::string>& positional) override {
    if (positional.size() != 1) {
      return positional.empty() ? "no pipe root given" : "more than one pipe root given";
    }
    root_ = positional[0];
    if (!has_pipe_prefix(root_)) {
      // A bare name has no backslash, so one here means some other kind of path, such as
      // \\server\pipe\demo, and prefixing that would make a wrong name. Plain demo becomes
      // \\.\pipe\demo.
      if (root_.find('\\') != std::string::npos) {
        return "a pipe root is \\\\.\\pipe\\NAME or NAME, not \"" + root_ + "\"";
      }
      root_ = kPipePrefix + root_;
    }
    std::string error;
    if (!qv::sim::check_pipe_device_options(options, &error)) return error;
    // Each device makes its pipe as the first and only instance of its name, so a second device
    // given the same name could not start.
    if (!options.pipe_name.empty() && options.devices > 1) {
      return "--pipe-name names one device's pipe; not with --devices";
    }
    // Built last, so a refused command line creates no devices.
    devices_ = std::make_unique<qv::sim::PipeDeviceSet>(options);
    return "";
  }

  bool start(std::string* error) override { return devices_->start(root_, error); }
  void stop() override { devices_->stop(); }

 private:
  std::string root_;
  // Null until prepare() accepts the options.
  std::unique_ptr<qv::sim::PipeDeviceSet> devices_;
};

}  // namespace

int main(int argc, char** argv) {
  WindowsSim program;
  // Starts at argv + 1 to leave out the program's own name, which would otherwise count as an
  // argument.
  return qv::sim::run_sim_program(std::vector<std::string>(argv + 1, argv + argc), program);
}
