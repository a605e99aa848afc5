#include "usb/usb_channel.h"

#include <cstring>
#include <utility>

#include "trace/debug_trace.h"
#include "usb/discovery.h"
#include "usb/thread_binding.h"

namespace qv::usb {
namespace {

Status pipe_failure(os::ErrorCode code) { return {Failure::Where::kPipe, code}; }
Status transfer_failure(os::ErrorCode code) { return {Failure::Where::kTransfer, code}; }

}  // namespace

// A bound thread returns before reaching the static, so the shared channel is built on the first
// call from an unbound thread.
CUSB& usb_channel() {
  if (const ThreadBinding* own = thread_binding()) return *own->channel;
  static CUSB channel;
  return channel;
}

namespace {

// The process-wide keep of transfers given up on (CUSB::bury).
std::mutex& graves_lock() {
  static auto* lock = new std::mutex;  // as long as the graves it guards
  return *lock;
}

}  // namespace

// Each grave is a transfer the system may still complete into; a channel's
// own lifetime is no bound on that, so they live here, never freed as a
// whole: one may still complete while the process ends.
std::vector<std::unique_ptr<CUSB::Transfer>>& CUSB::graveyard() {
  static auto* graves = new std::vector<std::unique_ptr<Transfer>>;
  return *graves;
}

void CUSB::bury(std::unique_ptr<Transfer> transfer) {
  const std::lock_guard<std::mutex> lock(graves_lock());
  graveyard().push_back(std::move(transfer));
}

void CUSB::free_finished_graves() {
  const std::lock_guard<std::mutex> lock(graves_lock());
  auto& graves = graveyard();
  if (graves.empty()) return;
  os::Backend& sys = os::backend();
  for (auto it = graves.begin(); it != graves.end();) {
    Transfer& t = **it;
    // Its event is set once the system has completed the transfer, however
    // it ended: then neither the record nor the bytes are touched again.
    if (sys.wait_for_single_object(t.ol.event, 0) == os::kWaitObject0) {
      sys.close_handle(t.ol.event);
      it = graves.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t CUSB::graves() {
  const std::lock_guard<std::mutex> lock(graves_lock());
  return graveyard().size();
}

// Settling comes first because it needs the handle still open and the events still there to wait
// on.
CUSB::~CUSB() {
  settle_transfers();
  std::lock_guard<std::mutex> lock(m_handleLock);
  m_hDevice.reset();
  release_events();
}

// Settles through the old handle before replacing it. The lock is held just for the swap, not for
// the waits, so cancel() is not held up by them.
void CUSB::store_handle(os::Handle h) {
  settle_transfers();
  std::lock_guard<std::mutex> lock(m_handleLock);
  // A new open never leaks the pipe an earlier request left behind.
  m_hDevice.reset(h);
}

// Closes the events of the two current records, not those in m_abandoned, which the system may
// still signal. Clearing each one keeps it from being closed twice.
void CUSB::release_events() {
  for (Transfer* t : {m_OLR.get(), m_OLW.get()}) {
    if (os::is_valid(t->ol.event)) os::backend().close_handle(t->ol.event);
    t->ol.event = os::kNoHandle;
  }
}

void CUSB::settle_transfers() {
  free_finished_graves();
  if (!m_OLR->outstanding && !m_OLW->outstanding) return;
  os::Backend& sys = os::backend();
  sys.cancel_io(m_hDevice.get());
  for (std::unique_ptr<Transfer>* slot : {&m_OLR, &m_OLW}) {
    Transfer& t = **slot;
    if (!t.outstanding) continue;
    if (sys.wait_for_single_object(t.ol.event, kCancelWaitMs) == os::kWaitObject0) {
      std::uint32_t ignored = 0;
      // Whatever the outcome (aborted, or done just before the cancel), the
      // system is through with the record and the bytes.
      if (sys.get_overlapped_result(m_hDevice.get(), &t.ol, &ignored, false) ||
          sys.last_error() != os::kErrorIoIncomplete) {
        t.outstanding = false;
        sys.reset_event(t.ol.event);
        continue;
      }
    }
    // A driver that does not let go: its record, bytes and event stay as
    // they are until the system is done with them.
    bury(std::move(*slot));
    *slot = std::make_unique<Transfer>();
  }
}

// A blocking open makes no events, so it serves write_usb_blocking(), which passes no record; the
// overlapped read and write need open_pipe(true).
Status CUSB::open_pipe(bool overlapped) {
  os::Backend& sys = os::backend();
  char outNameBuf[kPathBufferSize];
  DiscoveryOutcome outcome;
  if (!GetUsbDeviceFileName(outNameBuf, &outcome)) {
    const Failure why = discovery_failure(outcome);
    return {why.where, why.code};
  }
  debug_trace("pipeName=%s", outNameBuf);
  // Discovery only hands out paths that leave room for the pipe name.
  std::strncat(outNameBuf, "\\", kPathBufferSize - 1 - std::strlen(outNameBuf));
  std::strncat(outNameBuf, kPipeName, kPathBufferSize - 1 - std::strlen(outNameBuf));
  const char* pipeName = outNameBuf;
  debug_trace("pipeName=%s", pipeName);

  os::Handle h =
      sys.create_file(pipeName, os::kGenericRead | os::kGenericWrite, 0, os::kOpenExisting,
                      overlapped ? std::uint32_t{os::kFlagOverlapped} : 0u);
  store_handle(h);
  if (!os::is_valid(h)) {
    const os::ErrorCode code = sys.last_error();
    debug_trace("Failed to open (%s) : GetLastError()=%d \r\n", pipeName, static_cast<int>(code));
    return pipe_failure(code);
  }

  if (overlapped) {
    release_events();
    // The read's event first, then the write's, each with its own line.
    const std::pair<Transfer*, const char*> records[] = {{m_OLR.get(), "m_OLR.hEvent fail "},
                                                         {m_OLW.get(), "m_OLW.hEvent fail "}};
    for (const auto& [transfer, failure_line] : records) {
      os::Overlapped& record = transfer->ol;
      record.offset = record.offset_high = 0;
      // A manual-reset event, initially unsignalled: it stays signalled after a wait, which is why
      // each completion is followed by reset_event().
      record.event = sys.create_event(true, false);
      if (!os::is_valid(record.event)) {
        // Saved before the cleanup below, whose calls could replace the last error. If the second
        // event fails, the first is closed too, and so is the pipe.
        const os::ErrorCode code = sys.last_error();
        debug_trace("%s", failure_line);
        release_events();
        store_handle(os::kNoHandle);
        return pipe_failure(code);
      }
    }
  }
  debug_trace("open_usb() Success");
  return {};
}

Status CUSB::open_usb() { return open_pipe(true); }

Status CUSB::open_usb_blocking() { return open_pipe(false); }

void CUSB::close_usb() {
  settle_transfers();
  {
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_hDevice.reset();
  }
  release_events();
  debug_trace("close_usb()");
}

void CUSB::cancel() {
  // The flag goes up before the pipe is cancelled, so a transfer ended by the cancel finds it set
  // when it looks again.
  m_cancelled.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_hDevice.valid()) os::backend().cancel_io(m_hDevice.get());
}

void CUSB::resume() { m_cancelled.store(false, std::memory_order_release); }

// Sends from a copy, so the caller's bytes may go away even if the write times out and is still
// under way.
Status CUSB::write_usb(const void* bytes, std::uint32_t count) {
  if (cancelled()) return transfer_failure(os::kErrorOperationAborted);
  Transfer& t = *m_OLW;
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  t.bytes.assign(first, first + count);
  std::uint32_t written = 0;
  if (os::backend().write_file(m_hDevice.get(), t.bytes.data(), count, &written, &t.ol)) {
    debug_trace("write_usb OK");
    return {};
  }
  return wait_write_usb(written);
}

// Must directly follow the failed write_file(), because it starts from the last error that call
// left; a pending write is the one case that goes on to wait.
Status CUSB::wait_write_usb(std::uint32_t& written) {
  os::Backend& sys = os::backend();
  const os::ErrorCode code = sys.last_error();
  debug_trace("WriteFile() Error : BytesWrite=%d,GetLastError()=%s !!!", static_cast<int>(written),
              last_error_text(code).c_str());
  if (code != os::kErrorIoPending) return transfer_failure(code);

  Transfer& t = *m_OLW;
  // Set before the wait, so that a timeout returns with the mark still on and the next
  // settle_transfers() deals with the write.
  t.outstanding = true;
  if (sys.wait_for_single_object(t.ol.event, kWriteWaitMs) != os::kWaitObject0) {
    debug_trace("write : not WAIT_OBJECT_0");
    return transfer_failure(os::kErrorTimeout);
  }
  t.outstanding = false;
  const bool completed = sys.get_overlapped_result(m_hDevice.get(), &t.ol, &written, false);
  // Taken at once, before the trace and the event reset can change the last error.
  const os::ErrorCode result_code = completed ? 0 : sys.last_error();
  debug_trace("GetOverlappedResult(), BytesWrite=%d", static_cast<int>(written));
  sys.reset_event(t.ol.event);
  if (!completed) return transfer_failure(result_code);
  debug_trace("write_usb OK");
  return {};
}

// Gathers the reply in pieces, each read asking for what is still missing. Were kReplySize 8, a
// first piece of 5 would leave a read of 3 bytes at offset 5.
Status CUSB::read_usb(std::uint8_t* buffer) {
  os::Backend& sys = os::backend();
  Transfer& t = *m_OLR;
  t.bytes.resize(kReplySize);
  std::uint32_t total = 0;
  int empty_completions = 0;
  while (true) {
    if (cancelled()) {
      debug_trace("read_usb cancelled !!!");
      return transfer_failure(os::kErrorOperationAborted);
    }
    std::uint32_t done = 0;
    if (!sys.read_file(m_hDevice.get(), t.bytes.data() + total,
                       static_cast<std::uint32_t>(kReplySize) - total, &done, &t.ol)) {
      const os::ErrorCode code = sys.last_error();
      if (code != os::kErrorIoPending) {
        debug_trace("ReadFile() Error !!!, GetLastError()=%s", last_error_text(code).c_str());
        return transfer_failure(code);
      }
      t.outstanding = true;
    }

    // Waits even when read_file() succeeded at once, so both cases take their byte count from
    // get_overlapped_result() below.
    const std::uint32_t wait = sys.wait_for_single_object(t.ol.event, kReadWaitMs);
    if (wait != os::kWaitObject0) {
      debug_trace("event_obj=%#x, maybe timeout(%dms) !!!", static_cast<unsigned>(wait),
                  static_cast<int>(kReadWaitMs));
      return transfer_failure(os::kErrorTimeout);
    }
    t.outstanding = false;
    sys.reset_event(t.ol.event);

    if (!sys.get_overlapped_result(m_hDevice.get(), &t.ol, &done, false)) {
      const os::ErrorCode code = sys.last_error();
      debug_trace("GetOverlappedResult() Error !!!, GetLastError()=%s",
                  last_error_text(code).c_str());
      if (code != os::kErrorOperationAborted) {
        debug_trace("Error(done=%d)", static_cast<int>(done));
        return transfer_failure(code);
      }
      // An aborted read counts as an empty one; the loop then checks cancelled(), which tells a
      // cancel() from any other abort.
      done = 0;
    } else if (done == 0) {
      debug_trace("Received EOF");
    }
    // A platform that reports more than was asked for must not push the
    // total past the reply buffer.
    if (done > kReplySize - total) done = static_cast<std::uint32_t>(kReplySize) - total;

    total += done;
    debug_trace("%d - (%d / %d)", static_cast<int>(done), static_cast<int>(total),
                static_cast<int>(kReplySize));
    if (total >= kReplySize) {
      std::memcpy(buffer, t.bytes.data(), kReplySize);
      debug_trace("read_usb OK");
      return {};
    }
    // The count is not reset when data arrives, so it is the 16th empty completion of the whole
    // call that gives up, and the bytes gathered so far never reach the caller.
    if (done == 0 && ++empty_completions >= kMaxEmptyReadCompletions) {
      debug_trace("read_usb : %d empty completions, no reply !!!", empty_completions);
      return transfer_failure(os::kErrorDeviceNotConnected);
    }
  }
}

// For a pipe from open_usb_blocking(): with no record, no wait limit applies here.
Status CUSB::write_usb_blocking(const void* bytes, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  if (cancelled()) return transfer_failure(os::kErrorOperationAborted);
  if (os::backend().write_file(m_hDevice.get(), bytes, count, &written, nullptr)) return {};
  return transfer_failure(os::backend().last_error());
}

}  // namespace qv::usb
