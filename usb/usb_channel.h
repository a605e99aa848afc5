// The pipe channel: the system's only path to the device. One request opens
// the device's pipe, moves bytes through it with fixed waits and closes it.
// Overlapped mode (one event per direction, bounded waits) serves the interval
// transfers; blocking mode serves the data sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/os.h"
#include "usb/device_contract.h"

namespace qv::usb {

class CUSB {
 public:
  CUSB() = default;
  virtual ~CUSB();
  CUSB(const CUSB&) = delete;
  CUSB& operator=(const CUSB&) = delete;

  bool open_usb();
  bool open_usb_blocking();
  void close_usb();

  bool write_usb(const void* bytes, std::uint32_t count);
  bool wait_write_usb(std::uint32_t& written);
  // Reads exactly kReplySize bytes.
  bool read_usb(std::uint8_t* buffer);
  bool write_usb_blocking(const void* bytes, std::uint32_t count, std::uint32_t& written);

  // From any thread: ends the device wait under way and makes every further
  // read and write fail at once, so a worker can be stopped when its window
  // goes away. Stays in force until resume().
  void cancel();
  void resume();
  bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

  // The system error behind the last failed open, read or write (for the
  // command line's error line; the transfer logic never looks at it).
  os::ErrorCode last_failure() const { return m_lastFailure; }

 private:
  bool open_pipe(bool overlapped);
  void release_events();
  void store_handle(os::Handle h);
  bool fail(os::ErrorCode code);

  os::Handle m_hDevice = os::kNoHandle;
  os::Overlapped m_OLW{};
  os::Overlapped m_OLR{};
  std::mutex m_handleLock;  // between the worker and cancel()
  std::atomic<bool> m_cancelled{false};
  os::ErrorCode m_lastFailure = 0;
};

// The one process-wide channel.
CUSB& usb_channel();

// A read that only ever completes empty (zero-length or aborted) gives up
// after this many completions instead of asking forever.
inline constexpr int kMaxEmptyReadCompletions = 16;

}  // namespace qv::usb
