// The built-in simulated device on Windows: the same named-pipe devices as
// quorvel-sim (one, or --devices N), under a pipe root of its own: the root
// the program's backend is made for.
#include "sim/builtin_device.h"

#include <atomic>
#include <string>

#include "sim/win32/pipe_device_set.h"
#include "sim/win32/windows_api.h"

namespace qv::sim {
namespace {

// Roots already taken (a leftover of a crashed run cannot hold one, since
// pipes die with their server) are tried past; a few tries are plenty.
constexpr int kRootAttempts = 8;

std::string next_root() {
  static std::atomic<unsigned> counter{0};
  return "\\\\.\\pipe\\quorvel-sim-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

class Win32BuiltinDevice final : public BuiltinDevice {
 public:
  explicit Win32BuiltinDevice(const Options& options) : device_(options) {}
  ~Win32BuiltinDevice() override { device_.stop(); }
  Win32BuiltinDevice(const Win32BuiltinDevice&) = delete;
  Win32BuiltinDevice& operator=(const Win32BuiltinDevice&) = delete;

  const std::string& root() const override { return root_; }

  bool start(std::string* error) {
    for (int attempt = 0;; ++attempt) {
      const std::string root = next_root();
      if (device_.start(root, error)) {
        root_ = root;
        return true;
      }
      const DWORD cause = device_.start_error();
      const bool name_taken = cause == ERROR_ACCESS_DENIED || cause == ERROR_PIPE_BUSY;
      if (!name_taken || attempt + 1 >= kRootAttempts) return false;
    }
  }

 private:
  PipeDeviceSet device_;
  std::string root_;
};

}  // namespace

std::unique_ptr<BuiltinDevice> start_builtin_device(const Options& options, std::string* error) {
  std::string ignored;
  auto device = std::make_unique<Win32BuiltinDevice>(options);
  if (!device->start(error != nullptr ? error : &ignored)) return nullptr;
  return device;
}

}  // namespace qv::sim
