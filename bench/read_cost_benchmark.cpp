// One Read of the interval through the system (discovery, pipe open, request,
// reply, close) against the least a program can do for the same 12 bytes on
// the same simulated device: open, write, poll, read, close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ops/interval_codec.h"
#include "platform/os.h"
#include "sim/device_backend.h"
#include "sim/linux/pty_device.h"
#include "trace/debug_trace.h"
#include "usb/discovery.h"
#include "usb/usb_channel.h"

namespace {

// One simulated device for the whole run, found by a backend made for its root.
class Device {
 public:
  // On any failure device_ stays or becomes null, and ok() is how the benchmarks learn of it; the
  // constructor itself reports nothing.
  Device() {
    const char* shm = "/dev/shm";
    root_ = (std::filesystem::exists(shm) ? std::filesystem::path(shm)
                                          : std::filesystem::temp_directory_path()) /
            "quorvel-read-bench-XXXXXX";
    std::string pattern = root_.string();
    // mkdtemp replaces the six X's in place, so it needs a writable copy of the path; root_ takes
    // the real name only once the directory exists.
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    device_ = std::make_unique<qv::sim::PtyDevice>(qv::sim::Options{});
    std::string error;
    if (!device_->start(root_.string(), &error)) device_.reset();
    qv::os::install_backend(qv::sim::make_device_backend(root_.string()));
    qv::set_trace_sink(&qv::discard_trace);
  }
  // The device is stopped before its directory is removed, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Device() {
    if (device_) device_->stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  bool ok() const { return device_ != nullptr; }
  std::string node() const { return device_->node_path(); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<qv::sim::PtyDevice> device_;
};

// Built on the first call and shared by later ones until exit; each benchmark calls it before its
// loop, so the device's start stays out of the timings.
Device& device() {
  static Device d;
  return d;
}

void BM_ReadThroughTheSystem(benchmark::State& state) {
  if (!device().ok()) return state.SkipWithError("simulated device did not start");
  qv::usb::CUSB& usb = qv::usb::usb_channel();
  const qv::ops::ReadRequest request = qv::ops::BuildReadRequest();
  std::uint8_t reply[qv::ops::kIntervalReplySize];
  for (auto _ : state) {
    // The || chain stops at the first step that fails, so nothing is written to a channel that did
    // not open. Closing at the end of every pass makes the next one pay for the open again.
    if (!usb.open_usb() || !usb.write_usb(request.data(), 4) || !usb.read_usb(reply)) {
      state.SkipWithError("read failed");
    }
    usb.close_usb();
    std::string h, m, s;
    qv::ops::ParseIntervalReply(reply, h, m, s);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ReadThroughTheSystem)->Unit(benchmark::kMicrosecond);

void BM_MinimalExchange(benchmark::State& state) {
  if (!device().ok()) return state.SkipWithError("simulated device did not start");
  const std::string node = device().node();
  const unsigned char request[4] = {0x1B, 'D', 'P', 'R'};
  for (auto _ : state) {
    // O_NOCTTY keeps the terminal device from becoming this process's controlling terminal.
    const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || write(fd, request, 4) != 4) state.SkipWithError("open/write failed");
    char reply[8];
    std::size_t got = 0;
    // The 8 bytes may come in pieces: after a read of 3, got is 3 and the next read asks for 5 at
    // reply + 3. A timeout, an error or an end of file leaves the loop early.
    while (got < sizeof reply) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(fd, reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_MinimalExchange)->Unit(benchmark::kMicrosecond);

// Where a Read's time goes: finding the device, and opening its pipe.
void BM_DiscoveryAlone(benchmark::State& state) {
  if (!device().ok()) return state.SkipWithError("simulated device did not start");
  char path[qv::usb::kPathBufferSize];
  for (auto _ : state) {
    if (!qv::usb::GetUsbDeviceFileName(path)) state.SkipWithError("device not found");
  }
}
BENCHMARK(BM_DiscoveryAlone)->Unit(benchmark::kMicrosecond);

void BM_OpenAndCloseThePipe(benchmark::State& state) {
  if (!device().ok()) return state.SkipWithError("simulated device did not start");
  qv::usb::CUSB& usb = qv::usb::usb_channel();
  // No request is sent here, so what the full read takes beyond this is the exchange and the
  // parsing.
  for (auto _ : state) {
    if (!usb.open_usb()) state.SkipWithError("open failed");
    usb.close_usb();
  }
}
BENCHMARK(BM_OpenAndCloseThePipe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
