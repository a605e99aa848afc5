// The built-in simulated device on Linux: the same pseudo-terminal device as
// quorvel-sim, in a private temporary folder that device discovery is pointed
// at through QUORVEL_DEVICE_ROOT.
#include "sim/builtin_device.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "sim/linux/pty_device.h"

namespace qv::sim {
namespace {

constexpr char kRootVariable[] = "QUORVEL_DEVICE_ROOT";

class LinuxBuiltinDevice final : public BuiltinDevice {
 public:
  LinuxBuiltinDevice(const Options& options, std::string root)
      : device_(options), root_(std::move(root)) {
    if (const char* previous = std::getenv(kRootVariable)) previous_root_ = previous;
  }
  ~LinuxBuiltinDevice() override {
    device_.stop();
    if (previous_root_) {
      setenv(kRootVariable, previous_root_->c_str(), 1);
    } else {
      unsetenv(kRootVariable);
    }
    rmdir(root_.c_str());
  }

  bool start(std::string* error) {
    if (!device_.start(root_, error)) return false;
    setenv(kRootVariable, root_.c_str(), 1);
    return true;
  }

 private:
  SimulatedDevice device_;
  std::string root_;
  std::optional<std::string> previous_root_;
};

}  // namespace

std::unique_ptr<BuiltinDevice> start_builtin_device(const Options& options, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvel-simulated-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = pattern + ": " + std::strerror(errno);
    return nullptr;
  }
  auto device = std::make_unique<LinuxBuiltinDevice>(options, pattern);
  if (!device->start(error)) return nullptr;  // the destructor removes the folder
  return device;
}

}  // namespace qv::sim
