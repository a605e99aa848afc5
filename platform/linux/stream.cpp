/*
 * Turns handles into objects and hands each request on to the object found. The lookups give
 * shared pointers, so an object outlives a call even if another thread closes its handle
 * meanwhile. Reads and writes meet in start, which packs the checked arguments into one IoRequest.
 */
#include "platform/linux/stream.h"

#include "platform/linux/errors.h"

namespace qv::os::linux_impl {
namespace {

bool start(Handle h, bool is_read, void* buffer, std::uint32_t count, std::uint32_t* done,
           Overlapped* overlapped) {
  // Cleared before any check, so a failed call also leaves a count of 0.
  if (done != nullptr) *done = 0;
  const std::shared_ptr<Stream> stream = handle_table().find_as<Stream>(h);
  if (stream == nullptr) return fail(kErrorInvalidHandle);
  if (buffer == nullptr && count != 0) return fail(kErrorInvalidParameter);
  IoRequest request;
  request.is_read = is_read;
  request.buffer = static_cast<std::uint8_t*>(buffer);
  request.count = count;
  request.done = done;
  request.overlapped = overlapped;
  if (overlapped != nullptr && overlapped->event != kNoHandle) {
    request.event = handle_table().find_as<Event>(overlapped->event);
    if (request.event == nullptr) return fail(kErrorInvalidHandle);
    // Lock order: a stream's mutex comes before an event's, so the event is
    // let go of before the stream locks anything.
    std::lock_guard<std::mutex> lock(request.event->mutex);
    // Reset before the transfer starts; done later, it could wipe out the signal of a transfer
    // that finished at once, and a waiter would hang.
    request.event->signalled = false;
  }
  return stream->start(request);
}

}  // namespace

bool read_file(Handle h, void* buffer, std::uint32_t count, std::uint32_t* done,
               Overlapped* overlapped) {
  return start(h, true, buffer, count, done, overlapped);
}

bool write_file(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* done,
                Overlapped* overlapped) {
  // The buffer is only ever read from on a write.
  return start(h, false, const_cast<void*>(buffer), count, done, overlapped);
}

bool get_overlapped_result(Handle h, Overlapped* overlapped, std::uint32_t* done, bool wait) {
  const std::shared_ptr<Stream> stream = handle_table().find_as<Stream>(h);
  if (stream == nullptr) return fail(kErrorInvalidHandle);
  // Streams rely on this check and are not given a null record.
  if (overlapped == nullptr) return fail(kErrorInvalidParameter);
  return stream->overlapped_result(overlapped, done, wait);
}

bool cancel_io(Handle h) {
  const std::shared_ptr<Stream> stream = handle_table().find_as<Stream>(h);
  if (stream == nullptr) return fail(kErrorInvalidHandle);
  stream->cancel();
  return true;
}

bool close_handle(Handle handle) {
  const std::shared_ptr<Object> object = handle_table().find(handle);
  if (object == nullptr || object->kind() == Object::Kind::kDeviceSet) {
    return fail(kErrorInvalidHandle);
  }
  // Another thread may have closed the handle since the lookup. Only the caller that removes it
  // goes on, so the stream's close() runs once.
  if (handle_table().remove(handle) == nullptr) return fail(kErrorInvalidHandle);
  if (object->kind() == Stream::kKind) static_cast<Stream&>(*object).close();
  return true;
}

}  // namespace qv::os::linux_impl
