// quorvel-sim: a stand-in for the device, for tests and for people without
// one. It builds a fake sysfs tree and device node under DIR, says "ready",
// and serves until SIGINT or SIGTERM, then removes what it made. With
// --gadget it plays the device on a printer gadget's node instead, so a real
// host with its real driver talks to it over USB.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel_version.h"
#include "sim/linux/gadget_device.h"
#include "sim/linux/pty_device_set.h"
#include "sim/options.h"

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-sim DIR [options]\n"
               "       quorvel-sim --gadget NODE [--udc FILE] [options]\n"
               "       quorvel-sim --version\n"
               "Simulates the Quorvel device under DIR (DIR/dev/usb/lpN, DIR/sys/...),\n"
               "or on the device side of a USB printer gadget (NODE: /dev/g_printerN).\n"
               "With --devices N, N devices share DIR (one gadget per process, though).\n"
               "Prints \"ready\" once a client may connect; SIGINT or SIGTERM ends it.\n"
               "  --gadget NODE        serve the printer gadget's node; the host sees the\n"
               "                       vendor, product and serial set up in configfs\n"
               "  --udc FILE           with --gadget: the gadget's UDC file in configfs,\n"
               "                       emptied to unplug the device (--vanish-after)\n"
               "  --read-pause MS      with --gadget: a slow device, pausing MS after\n"
               "                       each take of the host's bytes (0 to 60000)\n"
               "Options:\n%s",
               qv::sim::options_help());
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-sim: %s\n", message.c_str());
  print_usage(stderr);
  return 2;
}

// Takes "--NAME VALUE" or "--NAME=VALUE" out of `args`. Returns false with
// `error` set when the option is there without a value.
bool take_option(std::vector<std::string>* args, const std::string& name, std::string* value,
                 std::string* error) {
  for (std::size_t i = 0; i < args->size(); ++i) {
    const std::string& arg = (*args)[i];
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
      *value = arg.substr(name.size() + 1);
    } else if (arg == name) {
      if (i + 1 >= args->size()) {
        *error = name + ": missing value";
        return false;
      }
      *value = (*args)[i + 1];
      args->erase(args->begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      continue;
    }
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i));
    if (value->empty()) {
      *error = name + ": expected a value";
      return false;
    }
    return true;
  }
  return true;
}

// Options that describe what the fake tree shows; on a gadget the kernel's
// configfs entries say those things, and an empty reply cannot be sent.
std::string gadget_misfit(const qv::sim::Options& options) {
  if (options.serial != qv::sim::Options{}.serial) return "--serial (set it in configfs)";
  if (options.others != 0) return "--others";
  if (options.zero_length) return "--zero-length";
  if (options.no_serial) return "--no-serial (set it in configfs)";
  if (options.mode) return "--mode";
  if (options.devices != 1) return "--devices (one gadget per process; run one for each)";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quorvel-sim %s\n%s", QUORVEL_VERSION, QUORVEL_LICENCE_NOTICE);
    return 0;
  }
  qv::sim::Options options;
  std::vector<std::string> positional;
  std::string error;
  std::string gadget_node;
  std::string read_pause;
  if (!take_option(&args, "--gadget", &gadget_node, &error) ||
      !take_option(&args, "--udc", &options.udc, &error) ||
      !take_option(&args, "--read-pause", &read_pause, &error)) {
    return usage_error(error);
  }
  if (!read_pause.empty()) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(read_pause.c_str(), &end, 10);
    if (read_pause[0] < '0' || read_pause[0] > '9' || *end != '\0' || ms > 60000) {
      return usage_error("--read-pause: expected milliseconds 0 to 60000, got \"" + read_pause +
                         "\"");
    }
    options.read_pause_ms = static_cast<unsigned>(ms);
  }
  if (!qv::sim::parse_options(args, &options, &positional, &error)) return usage_error(error);
  if (options.help) {
    print_usage(stdout);
    return 0;
  }
  const bool gadget = !gadget_node.empty();
  if (gadget) {
    if (!positional.empty()) return usage_error("a directory and --gadget given");
    const std::string misfit = gadget_misfit(options);
    if (!misfit.empty()) return usage_error(misfit + " does not apply to --gadget");
    if (options.vanish_after && options.udc.empty()) {
      return usage_error("--vanish-after with --gadget needs --udc");
    }
  } else if (!options.udc.empty()) {
    return usage_error("--udc applies to --gadget only");
  } else if (!read_pause.empty()) {
    return usage_error("--read-pause applies to --gadget only");
  } else if (positional.size() != 1) {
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

  // Only one of the two is started; the other stays idle.
  qv::sim::PtyDeviceSet tree_device(options);
  qv::sim::GadgetDevice gadget_device(options);
  const bool started =
      gadget ? gadget_device.start(gadget_node, &error) : tree_device.start(positional[0], &error);
  if (!started) {
    std::fprintf(stderr, "quorvel-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  tree_device.stop();
  gadget_device.stop();
  return 0;
}
