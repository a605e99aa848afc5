// quorvel-sim: a stand-in for the device, for tests and for people without
// one. It builds a fake sysfs tree and device node under DIR, says "ready",
// and serves until SIGINT or SIGTERM, then removes what it made.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quorvel_version.h"
#include "sim/linux/pty_device.h"
#include "sim/options.h"

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-sim DIR [options]\n"
               "       quorvel-sim --version\n"
               "Simulates the Quorvel device under DIR (DIR/dev/usb/lpN, DIR/sys/...).\n"
               "Prints \"ready\" once a client may connect; SIGINT or SIGTERM ends it.\n"
               "Options:\n%s",
               qv::sim::options_help());
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
  print_usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quorvel-sim %s\n", QUORVEL_VERSION);
    return 0;
  }
  qv::sim::Options options;
  std::vector<std::string> positional;
  std::string error;
  if (!qv::sim::parse_options(args, &options, &positional, &error)) return usage_error(error);
  if (options.help) {
    print_usage(stdout);
    return 0;
  }
  if (positional.size() != 1) {
    return usage_error(positional.empty() ? "no directory given" : "more than one directory given");
  }

  // Blocked before the serving thread exists so it inherits the mask and the
  // signals wait for sigwait() below instead of interrupting anyone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A parent that stops reading our output must not kill us before cleanup.
  signal(SIGPIPE, SIG_IGN);

  qv::sim::SimulatedDevice device(options);
  if (!device.start(positional[0], &error)) {
    std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  device.stop();
  return 0;
}
