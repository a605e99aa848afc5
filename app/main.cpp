// quorvel: the "Quorvel (USB)" dialog. --simulate attaches a simulated device
// inside the process so every command works with no hardware.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/application.h"
#include "sim/builtin_device.h"
#include "sim/options.h"

int main(int argc, char** argv) {
  bool simulate = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--simulate") == 0) {
      simulate = true;
    } else {
      args.push_back(argv[i]);
    }
  }

  std::unique_ptr<qv::sim::BuiltinDevice> device;
  if (simulate) {
    std::string error;
    device = qv::sim::start_builtin_device(qv::sim::Options{}, &error);
    if (!device) {
      std::fprintf(stderr, "quorvel: the simulated device did not start: %s\n", error.c_str());
      return 1;
    }
  }

  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  // The toolkit takes its own options (-platform, ...) out of the list.
  return qv::fw::AfxWinMain(count, args.data());
}
