// 10,000 Reads and 10,000 Writes of the interval through the procedures the
// dialog runs, in one process against the built-in simulated device. Each
// transfer opens the device, makes its events, exchanges and closes again;
// whatever one of them keeps (a descriptor, a handle, a buffer, an entry of
// a table) shows as growth between the first hundred and the last.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ops/form.h"
#include "ops/interval_transfer.h"
#include "platform/os.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"
#include "sim/options.h"
#include "tests/support/files.h"
#include "trace/debug_trace.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED 1
// The sanitizers' own count of the bytes the program holds; their allocators
// keep no malloc statistics, and their quarantine and shadow make the
// resident size say nothing about the program.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qv::test {
namespace {

constexpr int kRounds = 10000;  // each a Write and then a Read
constexpr int kWarmUp = 100;    // caches, arenas and tables reach their size
constexpr int kCheckEvery = 1000;
// Allocator noise, not growth: a leak of even 4 bytes a transfer comes to
// 80,000 bytes over the run.
constexpr std::size_t kHeapSlackBytes = 64 * 1024;
constexpr long kResidentSlackBytes = 2 * 1024 * 1024;

// The dialog's form without a window: the texts live in the fields, and
// nothing waits after a transfer (the dialog's pause only keeps its buttons
// disabled).
class SoakForm final : public ops::QuorvelForm {
 public:
  bool UpdateData(bool) override { return true; }
  void EnableControl(int, bool) override {}
  void SetControlText(int, const std::string&) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void PauseAfterTransfer(std::uint32_t) override {}

  std::vector<std::string> messages;
};

struct Usage {
  std::size_t descriptors = 0;
  std::size_t heap_bytes = 0;
  long resident_bytes = 0;
};

Usage usage_now() {
  Usage usage;
  usage.descriptors = list_dir("/proc/self/fd").size();
#ifdef QV_SANITIZED
  usage.heap_bytes = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 heap = mallinfo2();
  usage.heap_bytes = heap.uordblks + heap.hblkhd;  // small blocks and mapped ones
  std::istringstream statm(read_file("/proc/self/statm"));
  long total_pages = 0;
  long resident_pages = 0;
  statm >> total_pages >> resident_pages;
  usage.resident_bytes = resident_pages * sysconf(_SC_PAGESIZE);
#endif
  return usage;
}

// Trace lines would go to standard error twenty times a transfer.
class QuietTrace {
 public:
  QuietTrace() { set_trace_sink(&discard_trace); }
  ~QuietTrace() { set_trace_sink(nullptr); }
  QuietTrace(const QuietTrace&) = delete;
  QuietTrace& operator=(const QuietTrace&) = delete;
};

TEST(IntervalSoak, TenThousandReadsAndWritesLeaveNothingBehind) {
  std::string error;
  const std::unique_ptr<sim::BuiltinDevice> device =
      sim::start_builtin_device(sim::Options{}, &error);
  ASSERT_NE(device, nullptr) << error;
  const std::unique_ptr<os::Backend> backend = sim::make_device_backend(device->root());
  const os::ScopedBackend scoped(*backend);
  const QuietTrace quiet;

  SoakForm form;
  Usage first;
  for (int round = 0; round < kRounds; ++round) {
    const std::string hours = std::to_string(round % 100);
    const std::string minutes = std::to_string(round % 60);
    form.m_strHours = hours;
    form.m_strMinutes = minutes;
    form.m_strSeconds = "0";
    ASSERT_EQ(ops::Quorvel_Thread(form, ops::TransferDirection::Write), 1u) << "write " << round;
    form.m_strHours = form.m_strMinutes = form.m_strSeconds = "";
    ASSERT_EQ(ops::Quorvel_Thread(form, ops::TransferDirection::Read), 1u) << "read " << round;
    ASSERT_EQ(form.m_strHours, hours) << "round " << round;
    ASSERT_EQ(form.m_strMinutes, minutes) << "round " << round;
    ASSERT_EQ(form.m_strSeconds, "0") << "round " << round;

    const int done = round + 1;
    if (done == kWarmUp) first = usage_now();
    if (done > kWarmUp && done % kCheckEvery == 0) {
      const Usage now = usage_now();
      EXPECT_EQ(now.descriptors, first.descriptors) << "after " << done << " rounds";
      EXPECT_LE(now.heap_bytes, first.heap_bytes + kHeapSlackBytes)
          << "after " << done << " rounds";
#ifndef QV_SANITIZED
      EXPECT_LE(now.resident_bytes, first.resident_bytes + kResidentSlackBytes)
          << "after " << done << " rounds";
#endif
    }
  }
  EXPECT_EQ(form.messages, std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::test
