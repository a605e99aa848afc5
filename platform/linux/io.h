// A File's reads, writes, results, cancels and close (the Stream operations
// of files.h), and the waits on events. Overlapped operations complete on
// wait: a read or write that cannot finish at once is remembered, and whoever
// waits for its event (or asks for its result) carries it on with poll() and
// the syscall. There are no I/O threads, so nothing moves while nobody waits.
//
// The life of an overlapped read or write:
//
//   read_file / write_file (record with its event)
//     |
//     |-- done at once ---------------> COMPLETED, returns true
//     |-- failed at once, or cancel --> COMPLETED (error), returns false
//     |   stuck to the file
//     v
//   PENDING: record says kStatusPending; a PendingIo is on the file's list
//     |      and is its event's operation. Returns false, kErrorIoPending.
//     |
//     |  wait_for_single_object(event) or get_overlapped_result(wait)
//     |  drives it: poll(fd, cancel eventfd), then the syscall, again and
//     |  again, until one of these, or the wait's time is up (it stays
//     |  PENDING; the next wait carries on from where this one stopped):
//     |
//     |-- every byte moved; a device write also drained (POLLOUT) --+
//     |-- a system error, or the far end hung up -------------------+
//     |-- cancel_io or close_handle (abort_pending_io_locked) -------+
//     v                                                              |
//   COMPLETED: record holds the status and the byte count, the <----+
//     PendingIo leaves the file's list, and the event is set and no
//     longer carries it. get_overlapped_result reports the record.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/linux/events.h"
#include "platform/linux/files.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

// One transfer's progress: for writes the part still to go, for reads the
// bytes so far.
struct Transfer {
  bool is_read = false;
  std::uint8_t* buffer = nullptr;
  std::uint32_t count = 0;
  std::uint32_t done = 0;
  // Regular files only: overlapped transfers go to their record's offset.
  bool positioned = false;
  std::uint64_t position = 0;
  // Overlapped reads of a regular file at its end fail as on Windows.
  bool end_of_file_fails = false;
};

struct PendingIo {
  std::weak_ptr<File> file;
  std::shared_ptr<Event> event;
  Overlapped* overlapped = nullptr;
  Transfer transfer;
  bool completed = false;  // guarded by the file's mutex
};

std::uint32_t wait_for_single_object(Handle h, std::uint32_t milliseconds);
void sleep(std::uint32_t milliseconds);

}  // namespace qv::os::linux_impl
