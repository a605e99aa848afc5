// What a handle from create_file is: a Stream. Two kinds implement it behind
// the one handle table:
//   File       a character node (the printer driver's lpN, a pseudo-terminal)
//              or an ordinary file: files.h, its operations in io.cpp;
//   UsbDevice  a raw USB device, through libusb: usb_device.cpp.
// The backend's entry points below find the handle's Stream, make the checks
// both share, and make one call on it; nothing else asks which kind it is.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/linux/events.h"
#include "platform/linux/handles.h"
#include "platform/os.h"

namespace qv::os::linux_impl {

// One read_file or write_file call, checked: `buffer` is good for `count`
// bytes, `*done` (if given) is 0, and the record's event (if any) has been
// reset, under its own mutex and before the stream takes any lock of its own.
struct IoRequest {
  bool is_read = false;
  std::uint8_t* buffer = nullptr;  // the buffer is only read from on a write
  std::uint32_t count = 0;
  std::uint32_t* done = nullptr;
  Overlapped* overlapped = nullptr;  // null: a blocking call
  std::shared_ptr<Event> event;      // the record's event, or null
};

class Stream : public Object {
 public:
  static constexpr Kind kKind = Kind::kStream;
  Stream() : Object(kKind) {}

  // read_file / write_file. Blocking: true when done. Overlapped: true when
  // done at once (record and event set), false with the last error, which is
  // kErrorIoPending while the transfer goes on.
  virtual bool start(const IoRequest& request) = 0;
  // get_overlapped_result for a record this stream was given (not null).
  virtual bool overlapped_result(Overlapped* overlapped, std::uint32_t* done, bool wait) = 0;
  // cancel_io: what is under way ends with kErrorOperationAborted, and so
  // does every transfer started later on this handle.
  virtual void cancel() = 0;
  // close_handle, after the handle left the table: ends what is under way
  // and lets the system's resources go. Threads still holding the object
  // see it closed.
  virtual void close() = 0;
};

bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
               Overlapped* overlapped);
bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                Overlapped* overlapped);
bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done, bool wait);
bool cancel_io(Handle h);
// Closes a stream or an event; a device information set only closes through
// destroy_device_info_list.
bool close_handle(Handle handle);

}  // namespace qv::os::linux_impl
