// The ledger alone, as `--device all` writes it: eight threads each append a
// start record and then an end record to one ledger on a disk file, every
// record flushed before its thread goes on. Time per run of eight, with the
// start records gathered into one flush (as the command line does) and
// without. The folder is QUORVEL_BENCH_FOLDER, by default /var/tmp: it must
// be on a disk, not tmpfs, or a flush costs nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/ledger.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_folder() {
  const char* folder = getenv("QUORVEL_BENCH_FOLDER");
  return folder != nullptr ? fs::path(folder) : fs::path("/var/tmp");
}

void eight_devices(benchmark::State& state) {
  const bool gathered = state.range(0) != 0;
  constexpr int kDevices = 8;
  const fs::path path = bench_folder() / ("quorvel-ledger-append-bench-" +
                                          std::to_string(static_cast<long>(getpid())) + ".jsonl");
  std::string error;
  auto ledger = qv::station::Ledger::open(path.string(), {"bench", "bench", "0"}, &error);
  if (!ledger) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<qv::usb::ListedDevice> devices(kDevices);
  for (int i = 0; i < kDevices; ++i) {
    devices[i].id = "QV000" + std::to_string(i);
    devices[i].node = "/dev/usb/lp" + std::to_string(i);
  }
  for (auto _ : state) {
    if (gathered) ledger->expect_starts(kDevices, true);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
      threads.emplace_back([&ledger, &devices, i] {
        qv::station::ActionStart start;
        start.action = "read";
        start.device = devices[i];
        std::string why;
        const auto started = ledger->start(start, &why);
        if (!started) return;
        qv::station::ActionEnd end;
        end.ok = true;
        end.values = qv::station::Interval{1, 30, 0};
        ledger->end(*started, end, &why);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  ledger.reset();
  fs::remove(path);
}
BENCHMARK(eight_devices)
    ->ArgName("gathered")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
