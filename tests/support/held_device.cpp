/*
 * Combines a served folder with a second process that holds its device node, and describes that
 * node as a plugged printer.
 */
#include "tests/support/held_device.h"

#include <fcntl.h>

#include <filesystem>

#include "sim/linux/pty_device.h"

namespace qv::test {
namespace {

std::vector<std::string> with_serial(std::vector<std::string> options) {
  options.insert(options.begin(), {"--serial", "QVB"});
  return options;
}

}  // namespace

// Members start in the header's order: sim_ waits for its ready line before holder_ opens the
// node.
HeldDevice::HeldDevice(const std::vector<std::string>& options)
    : sim_(folder_.path(), with_serial(options)),
      holder_(folder_.path() + "/dev/usb/lp0", O_RDWR, true) {}

sim::SysfsInterface HeldDevice::entry(unsigned minor) const {
  sim::SysfsInterface plugged = sim::simulated_printer("1-2", minor, std::string("QVB"));
  std::error_code ignored;
  plugged.node_target =
      std::filesystem::read_symlink(folder_.path() + "/dev/usb/lp0", ignored).string();
  return plugged;
}

}  // namespace qv::test
