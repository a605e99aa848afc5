// quorvel-sim: a stand-in for the device, for tests and for people without
// one. It builds a fake sysfs tree and device node under DIR, says "ready",
// and serves until SIGINT or SIGTERM, then removes what it made. With
// --gadget it plays the device on a printer gadget's node instead, so a real
// host with its real driver talks to it over USB.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "sim/linux/gadget_device.h"
#include "sim/linux/pty_device_set.h"
#include "sim/options.h"
#include "sim/sim_program.h"

namespace {

using qv::sim::Options;

// Options that describe what the fake tree shows; on a gadget the kernel's
// configfs entries say those things, and an empty reply cannot be sent.
std::string gadget_misfit(const Options& options) {
  if (options.serial != Options{}.serial) return "--serial (set it in configfs)";
  if (options.others != 0) return "--others";
  if (options.zero_length) return "--zero-length";
  if (options.no_serial) return "--no-serial (set it in configfs)";
  if (options.mode) return "--mode";
  if (options.devices != 1) return "--devices (one gadget per process; run one for each)";
  return "";
}

// The fake tree's pseudo-terminal devices under DIR, or one printer gadget.
class LinuxSim final : public qv::sim::SimProgram {
 public:
  const char* usage_before_options() const override {
    return "usage: quorvel-sim DIR [options]\n"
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
           "  --read-pause MS      with --gadget: a slow device, waiting MS after the\n"
           "                       host connects and after each take of its bytes\n"
           "                       before reading on (0 to 60000)\n"
           "Options:\n";
  }
  const char* usage_after_options() const override { return ""; }

  std::string prepare(const Options& options, const std::vector<std::string>& positional) override {
    if (!options.gadget.empty()) {
      if (!positional.empty()) return "a directory and --gadget given";
      const std::string misfit = gadget_misfit(options);
      if (!misfit.empty()) return misfit + " does not apply to --gadget";
      if (options.vanish_after && options.udc.empty()) {
        return "--vanish-after with --gadget needs --udc";
      }
      gadget_ = std::make_unique<qv::sim::GadgetDevice>(options);
      node_ = options.gadget;
      return "";
    }
    if (!options.udc.empty()) return "--udc applies to --gadget only";
    if (options.read_pause_ms) return "--read-pause applies to --gadget only";
    if (positional.size() != 1) {
      return positional.empty() ? "no directory given" : "more than one directory given";
    }
    tree_ = std::make_unique<qv::sim::PtyDeviceSet>(options);
    root_ = positional[0];
    return "";
  }

  bool start(std::string* error) override {
    return gadget_ ? gadget_->start(node_, error) : tree_->start(root_, error);
  }

  void stop() override {
    if (gadget_) gadget_->stop();
    if (tree_) tree_->stop();
  }

 private:
  std::unique_ptr<qv::sim::GadgetDevice> gadget_;
  std::string node_;
  std::unique_ptr<qv::sim::PtyDeviceSet> tree_;
  std::string root_;
};

}  // namespace

int main(int argc, char** argv) {
  // A parent that stops reading our output must not kill us before cleanup.
  signal(SIGPIPE, SIG_IGN);
  LinuxSim program;
  return qv::sim::run_sim_program(std::vector<std::string>(argv + 1, argv + argc), program);
}
