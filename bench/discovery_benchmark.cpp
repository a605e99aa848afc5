// Cost of finding the device behind N-1 interfaces of another vendor, on a
// simulated sysfs tree read by the real Linux enumeration. It should grow
// linearly with N.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os.h"
#include "sim/device_backend.h"
#include "sim/linux/pty_device.h"
#include "trace/debug_trace.h"
#include "usb/discovery.h"

namespace {

void BM_Discovery(benchmark::State& state) {
  const auto interfaces = static_cast<unsigned>(state.range(0));
  std::string root = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  qv::sim::Options options;
  options.others = interfaces - 1;
  qv::sim::PtyDevice device(options);
  std::string error;
  if (!device.start(root, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  qv::os::install_backend(qv::sim::make_device_backend(root));
  qv::set_trace_sink(&qv::discard_trace);

  char path[qv::usb::kPathBufferSize];
  for (auto _ : state) {
    if (!qv::usb::GetUsbDeviceFileName(path)) state.SkipWithError("device not found");
    benchmark::DoNotOptimize(path);
  }
  // Linear cost shows as a flat time per interface across the sizes.
  state.counters["per_interface"] = benchmark::Counter(
      static_cast<double>(interfaces),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  device.stop();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_Discovery)->Arg(1)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
