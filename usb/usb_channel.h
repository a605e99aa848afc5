// The pipe channel: the system's only path to the device. One request opens
// the device's pipe, moves bytes through it with fixed waits and closes it.
// Overlapped mode (one event per direction, bounded waits) serves the interval
// transfers; blocking mode serves the data sends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os.h"
#include "platform/unique_handle.h"
#include "usb/device_contract.h"
#include "usb/request_status.h"

namespace qv::usb {

class CUSB {
 public:
  CUSB() = default;
  virtual ~CUSB();
  CUSB(const CUSB&) = delete;
  CUSB& operator=(const CUSB&) = delete;

  // Each request gives back success or why it failed; the trace tells the
  // rest.
  Status open_usb();
  Status open_usb_blocking();
  // Before the pipe closes, a read or write that was given up on its wait is
  // cancelled and waited for (kCancelWaitMs at most), so the system never
  // writes into a record or buffer that was freed or handed to the next
  // request.
  void close_usb();

  Status write_usb(const void* bytes, std::uint32_t count);
  Status wait_write_usb(std::uint32_t& written);
  // Reads exactly kReplySize bytes. The overlapped transfers move their
  // bytes through buffers of the channel's own, so `buffer` is only written
  // once the reply is complete.
  Status read_usb(std::uint8_t* buffer);
  Status write_usb_blocking(const void* bytes, std::uint32_t count, std::uint32_t& written);

  // From any thread: ends the device wait under way and makes every further
  // read and write fail at once, so a worker can be stopped when its window
  // goes away. Stays in force until resume(); the pipe it reached stays
  // cancelled until it is closed, so a transfer that was about to start when
  // the cancel came fails too.
  void cancel();
  void resume();
  bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

  // Transfers given up on that the system may still write into, in the whole
  // process (each freed once the system has completed it).
  static std::size_t graves();

 private:
  // One direction's overlapped transfer: its record (with its event) and the
  // bytes it moves. `outstanding` while the system may still own both: the
  // transfer was started and its completion never seen.
  struct Transfer {
    os::Overlapped ol{};
    std::vector<std::uint8_t> bytes;
    bool outstanding = false;
  };

  Status open_pipe(bool overlapped);
  void release_events();
  void store_handle(os::Handle h);
  void settle_transfers();

  os::UniqueHandle m_hDevice;
  // The overlapped write and read: each record with its event, and its bytes.
  std::unique_ptr<Transfer> m_OLW = std::make_unique<Transfer>();
  std::unique_ptr<Transfer> m_OLR = std::make_unique<Transfer>();
  // Transfers whose cancel did not complete in time go to a process-wide
  // keep (usb_channel.cpp): the system may still write into them after this
  // channel (one per run) is gone, so each stays, with its event, until its
  // event shows the system is done with it; fresh ones serve the next
  // requests.
  static std::vector<std::unique_ptr<Transfer>>& graveyard();
  static void bury(std::unique_ptr<Transfer> transfer);
  static void free_finished_graves();
  std::mutex m_handleLock;  // between the worker and cancel()
  std::atomic<bool> m_cancelled{false};
};

// The process-wide channel, or the calling thread's own (ThreadDevice).
CUSB& usb_channel();

// A read that only ever completes empty (zero-length or aborted) gives up
// after this many completions instead of asking forever.
inline constexpr int kMaxEmptyReadCompletions = 16;

// How long closing waits for each cancelled transfer to end.
inline constexpr std::uint32_t kCancelWaitMs = 1000;

}  // namespace qv::usb
