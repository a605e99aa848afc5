#include "platform/linux/usb_device.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/errors.h"
#include "platform/linux/events.h"
#include "platform/linux/files.h"
#include "platform/linux/handles.h"
#include "platform/linux/shared_libraries.h"
#include "platform/linux/stream.h"

namespace qv::os::linux_impl {
namespace {

// A read asks the device for this much: a multiple of every bulk packet size,
// so a device that sends more than the caller wants never overflows the
// transfer; what the caller did not take waits for its next read.
constexpr int kReadTransferSize = 16384;

// Close waits this long for cancelled transfers to end before it gives their
// buffers back; the kernel ends them at once unless something is badly wrong.
constexpr auto kCloseWait = std::chrono::milliseconds(1000);

// A reply that came after its reader gave up waits in the device until the
// host asks for input again, so the next opener would take it as the answer
// to its own request. Input is read away until the device has been quiet for
// as long as on the printer driver's node (stale_input_quiet_us, files.cpp):
// ten bus frames, never under 2.5 ms, rounded up to libusb's milliseconds.
// A read's time-out runs from just before it is handed to the kernel, and
// the kernel ended a read that such a reply was waiting for 0.44 to 0.68 ms
// after that in the emulated guest on a loaded host, about as soon as
// through the printer driver (bench/stale_probe_libusb.c --usbfs). libusb
// itself reported it 2 to 7 ms later, but that delay does not lose it: a read
// the kernel has ended is reaped with its bytes even when libusb's time-out
// fires first, and one cut short by the time-out still reports what came.
constexpr int kStaleInputMaxRounds = 256;

// A thread driving the device's transfers looks again at least this often
// at what it waits for, so that whatever else ends its wait (an event set by
// hand, say) is seen in time.
constexpr auto kEventSlice = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// libusb, once open_usb_device has loaded it: nothing else here runs before.
const LibusbCalls& usb() { return *libusb_calls(); }

class UsbDevice;

struct UsbTransfer {
  UsbDevice* device = nullptr;  // close waits for every transfer, so it outlives them
  libusb_transfer* transfer = nullptr;
  bool is_read = false;
  std::uint8_t* target = nullptr;  // reads: the caller's buffer
  std::uint32_t count = 0;
  Overlapped* overlapped = nullptr;  // null: a blocking call waits for `finished`
  std::shared_ptr<Event> event;
  std::vector<std::uint8_t> data;  // reads: what the device sends; writes: a copy when overlapped
  bool finished = false;
  ErrorCode status = kErrorSuccess;
  std::uint32_t done = 0;

  UsbTransfer() = default;
  UsbTransfer(const UsbTransfer&) = delete;
  UsbTransfer& operator=(const UsbTransfer&) = delete;
  ~UsbTransfer() {
    if (transfer != nullptr) usb().free_transfer(transfer);
  }
};

class UsbDevice final : public Stream, public EventDriver {
 public:
  bool start(const IoRequest& request) override;
  bool overlapped_result(Overlapped* overlapped, std::uint32_t* done, bool wait) override;
  void cancel() override;
  void close() override;
  void drive_until_set(Event& event, bool bounded, Clock::time_point deadline) override;

  // Handles the device's libusb events on the calling thread until
  // `finished()` or the deadline, and tells which. Without `mutex`.
  template <typename Finished>
  bool drive(Finished finished, bool bounded, Clock::time_point deadline);

  int fd = -1;
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  int interface_number = 0;
  bool claimed = false;
  unsigned char endpoint_in = 0;
  unsigned char endpoint_out = 0;

  std::mutex mutex;
  // Notified whenever a transfer ends or a thread stops driving.
  std::condition_variable changed;
  bool cancelled = false;
  bool closed = false;
  // Threads inside drive(); the context stays until none is left.
  int drivers = 0;
  bool released = false;
  std::vector<std::shared_ptr<UsbTransfer>> in_flight;
  // The part of the device's last transfer that no read has taken yet.
  std::vector<std::uint8_t> unread;
  std::size_t unread_at = 0;
};

void set_up_library() {
  // Discovery finds the device and the node is handed over ready-opened, so
  // libusb need not scan the bus on every open, nor watch it.
  static std::once_flag once;
  std::call_once(once, [] { usb().set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); });
}

// Lets go of everything the device holds, in the reverse order of opening.
void release(UsbDevice& device) {
  if (device.claimed) usb().release_interface(device.handle, device.interface_number);
  device.claimed = false;
  if (device.handle != nullptr) usb().close(device.handle);
  device.handle = nullptr;
  if (device.context != nullptr) usb().exit(device.context);
  device.context = nullptr;
  if (device.fd >= 0) ::close(device.fd);
  device.fd = -1;
}

// The interface's bulk endpoints, from the active configuration.
bool find_endpoints(UsbDevice& device) {
  libusb_config_descriptor* config = nullptr;
  if (usb().get_active_config_descriptor(usb().get_device(device.handle), &config) != 0) {
    return false;
  }
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    if (interface.num_altsetting < 1) continue;
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    if (setting.bInterfaceNumber != device.interface_number) continue;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
      unsigned char& slot = in ? device.endpoint_in : device.endpoint_out;
      if (slot == 0) slot = endpoint.bEndpointAddress;
    }
  }
  usb().free_config_descriptor(config);
  return device.endpoint_in != 0 && device.endpoint_out != 0;
}

void discard_stale_input(UsbDevice& device, std::uint32_t bus_frame_us) {
  const unsigned quiet_ms = (stale_input_quiet_us(bus_frame_us) + 999) / 1000;
  std::vector<std::uint8_t> sink(kReadTransferSize);
  for (int round = 0; round < kStaleInputMaxRounds; ++round) {
    int got = 0;
    const int result = usb().bulk_transfer(device.handle, device.endpoint_in, sink.data(),
                                           kReadTransferSize, &got, quiet_ms);
    // Quiet, or anything else the exchange itself will meet.
    if (got <= 0 || (result != 0 && result != LIBUSB_ERROR_TIMEOUT)) return;
  }
}

// Runs when a transfer ends, on whichever thread is handling the device's
// events (drive).
void LIBUSB_CALL transfer_ended(libusb_transfer* transfer) {
  auto* t = static_cast<UsbTransfer*>(transfer->user_data);
  UsbDevice& device = *t->device;
  std::lock_guard<std::mutex> lock(device.mutex);
  const auto actual = static_cast<std::uint32_t>(std::max(transfer->actual_length, 0));
  t->status = error_from_usb_transfer(transfer->status);
  if (t->is_read) {
    const std::uint32_t taken = std::min(actual, t->count);
    if (t->status == kErrorSuccess) {
      std::memcpy(t->target, t->data.data(), taken);
      device.unread.assign(t->data.begin() + taken, t->data.begin() + actual);
      device.unread_at = 0;
    }
    t->done = t->status == kErrorSuccess ? taken : 0;
  } else {
    // Only what the device took counts, also when the transfer failed.
    t->done = std::min(actual, t->count);
  }
  t->finished = true;
  if (t->overlapped != nullptr) {
    t->overlapped->internal = t->status;
    t->overlapped->internal_high = t->done;
  }
  if (t->event != nullptr) {
    {
      std::lock_guard<std::mutex> event_lock(t->event->mutex);
      t->event->driver.reset();
    }
    signal_event(*t->event);
  }
  // Keep it alive until this returns: libusb still holds the transfer.
  std::shared_ptr<UsbTransfer> self;
  auto& list = device.in_flight;
  const auto it = std::find_if(list.begin(), list.end(),
                               [t](const std::shared_ptr<UsbTransfer>& p) { return p.get() == t; });
  if (it != list.end()) {
    self = std::move(*it);
    list.erase(it);
  }
  device.changed.notify_all();
  // `self`, when it is the last reference, frees the libusb transfer here:
  // libusb allows that from the transfer's own callback.
}

bool complete_at_once(Overlapped* overlapped, std::uint32_t count,
                      const std::shared_ptr<Event>& event, std::uint32_t* done) {
  if (overlapped != nullptr) {
    overlapped->internal = kErrorSuccess;
    overlapped->internal_high = count;
  }
  if (done != nullptr) *done = count;
  if (event != nullptr) signal_event(*event);
  return true;
}

bool fail_at_once(Overlapped* overlapped, ErrorCode status) {
  if (overlapped != nullptr) {
    overlapped->internal = status;
    overlapped->internal_high = 0;
  }
  return fail(status);
}

// Starts a transfer, then either leaves it under way (overlapped) or waits
// for its end (blocking). With the device's mutex held in `lock`.
bool submit(UsbDevice& device, std::unique_lock<std::mutex>& lock,
            const std::shared_ptr<UsbTransfer>& t, std::uint32_t* done) {
  t->transfer = usb().alloc_transfer(0);
  if (t->transfer == nullptr) return fail_at_once(t->overlapped, kErrorNotEnoughMemory);
  std::uint8_t* data = t->data.empty() ? t->target : t->data.data();
  const int length = t->is_read ? kReadTransferSize : static_cast<int>(t->count);
  libusb_fill_bulk_transfer(t->transfer, device.handle,
                            t->is_read ? device.endpoint_in : device.endpoint_out, data, length,
                            transfer_ended, t.get(), 0);
  // Whoever waits for the event drives the transfer (there is no event
  // thread). Set before the submit: another thread handling the device's
  // events may end the transfer at once.
  if (t->event != nullptr) {
    std::lock_guard<std::mutex> event_lock(t->event->mutex);
    t->event->driver = std::static_pointer_cast<UsbDevice>(device.shared_from_this());
  }
  const int result = usb().submit_transfer(t->transfer);
  if (result != 0) {
    if (t->event != nullptr) {
      std::lock_guard<std::mutex> event_lock(t->event->mutex);
      t->event->driver.reset();
    }
    return fail_at_once(t->overlapped, error_from_libusb(result));
  }
  device.in_flight.push_back(t);
  if (t->overlapped != nullptr) {
    t->overlapped->internal = kStatusPending;
    t->overlapped->internal_high = 0;
    return fail(kErrorIoPending);
  }
  // A blocking call handles the events itself, as libusb's synchronous calls
  // do; a cancel from another thread ends the transfer, and with it this.
  lock.unlock();
  device.drive(
      [&device, &t] {
        std::lock_guard<std::mutex> guard(device.mutex);
        return t->finished;
      },
      false, Clock::time_point{});
  lock.lock();
  if (done != nullptr) *done = t->done;
  return t->status == kErrorSuccess ? true : fail(t->status);
}

// Hands the opened device out as a handle.
Handle insert(const std::shared_ptr<UsbDevice>& device) {
  Handle handle = kNoHandle;
  try {
    handle = handle_table().insert(device);
  } catch (const std::bad_alloc&) {
  }
  if (handle == kNoHandle) {
    release(*device);
    fail(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  return handle;
}

}  // namespace

Handle open_usb_device(const std::string& node, int interface_number, bool pipe,
                       std::uint32_t bus_frame_us, std::uint32_t access, std::uint32_t flags) {
  (void)flags;  // every transfer is asynchronous inside; blocking calls wait for theirs
  std::shared_ptr<UsbDevice> device;
  try {
    device = std::make_shared<UsbDevice>();
  } catch (const std::bad_alloc&) {
    fail(kErrorNotEnoughMemory);
    return kInvalidHandle;
  }
  auto give_up = [&device](ErrorCode code) {
    release(*device);
    fail(code);
    return kInvalidHandle;
  };
  device->interface_number = interface_number;
  device->fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (device->fd < 0) return give_up(error_from_errno(errno));
  if (!pipe) {
    // The presence test: the interface can be claimed now. The kernel's own
    // claim and release say so without starting libusb, which would cost
    // a Read more than the test itself.
    unsigned int number = static_cast<unsigned int>(interface_number);
    if (::ioctl(device->fd, USBDEVFS_CLAIMINTERFACE, &number) != 0) {
      return give_up(error_from_errno(errno));
    }
    ::ioctl(device->fd, USBDEVFS_RELEASEINTERFACE, &number);
    return insert(device);
  }

  if (libusb_calls() == nullptr) return give_up(kErrorGenFailure);
  set_up_library();
  int result = usb().init(&device->context);
  if (result != 0) {
    device->context = nullptr;
    return give_up(error_from_libusb(result));
  }
  result = usb().wrap_sys_device(device->context, device->fd, &device->handle);
  if (result != 0) {
    device->handle = nullptr;
    return give_up(error_from_libusb(result));
  }
  if (!find_endpoints(*device)) return give_up(kErrorGenFailure);
  // Another program's claim (or a kernel driver bound meanwhile) is "busy".
  result = usb().claim_interface(device->handle, interface_number);
  if (result != 0) return give_up(error_from_libusb(result));
  device->claimed = true;

  // Opening the pipe starts a new exchange.
  if ((access & kGenericRead) != 0) discard_stale_input(*device, bus_frame_us);
  return insert(device);
}

bool UsbDevice::start(const IoRequest& request) {
  Overlapped* const overlapped = request.overlapped;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) return fail(kErrorInvalidHandle);
    if (cancelled) return fail_at_once(overlapped, kErrorOperationAborted);
    if (request.count == 0) return complete_at_once(overlapped, 0, request.event, request.done);
    if (request.is_read && unread_at < unread.size()) {
      // The rest of the device's last transfer comes first.
      const std::size_t left = unread.size() - unread_at;
      const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(left, request.count));
      std::memcpy(request.buffer, unread.data() + unread_at, taken);
      unread_at += taken;
      return complete_at_once(overlapped, taken, request.event, request.done);
    }
    auto t = std::make_shared<UsbTransfer>();
    t->device = this;
    t->is_read = request.is_read;
    t->count = request.count;
    t->overlapped = overlapped;
    t->event = request.event;
    if (request.is_read) {
      t->target = request.buffer;
      t->data.resize(kReadTransferSize);
    } else if (overlapped != nullptr) {
      // An overlapped write may outlive the caller's buffer (given up on,
      // then cancelled at close), so it sends its own copy.
      t->data.assign(request.buffer, request.buffer + request.count);
    } else {
      t->target = request.buffer;  // the blocking call waits for its end
    }
    return submit(*this, lock, t, request.done);
  } catch (const std::bad_alloc&) {
    return fail_at_once(overlapped, kErrorNotEnoughMemory);
  }
}

template <typename Finished>
bool UsbDevice::drive(Finished finished, bool bounded, Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (released) return finished();
    ++drivers;
  }
  bool ended = false;
  for (bool first = true;; first = false) {
    ended = finished();
    if (ended) break;
    auto slice = std::chrono::duration_cast<std::chrono::microseconds>(kEventSlice);
    if (bounded) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0 && !first) break;
      slice = std::clamp(left, std::chrono::microseconds(0), slice);
    }
    timeval limit{static_cast<time_t>(slice.count() / 1000000),
                  static_cast<suseconds_t>(slice.count() % 1000000)};
    usb().handle_events_timeout_completed(context, &limit, nullptr);
  }
  std::lock_guard<std::mutex> lock(mutex);
  --drivers;
  changed.notify_all();
  return ended;
}

void UsbDevice::drive_until_set(Event& event, bool bounded, Clock::time_point deadline) {
  drive(
      [this, &event] {
        std::lock_guard<std::mutex> lock(event.mutex);
        // Its transfer ended (the driver is reset then) or it was set by hand.
        return event.signalled || event.driver.lock().get() != this;
      },
      bounded, deadline);
}

bool UsbDevice::overlapped_result(Overlapped* overlapped, std::uint32_t* done, bool wait) {
  // Without a wait, one look at what has ended meanwhile.
  drive(
      [this, overlapped] {
        std::lock_guard<std::mutex> lock(mutex);
        return overlapped->internal != kStatusPending;
      },
      !wait, Clock::now());
  std::unique_lock<std::mutex> lock(mutex);
  const std::uintptr_t status = overlapped->internal;
  if (done != nullptr) *done = static_cast<std::uint32_t>(overlapped->internal_high);
  if (status == kStatusPending) return fail(kErrorIoIncomplete);
  if (status != kErrorSuccess) return fail(static_cast<ErrorCode>(status));
  return true;
}

void UsbDevice::cancel() {
  std::lock_guard<std::mutex> lock(mutex);
  cancelled = true;
  for (const auto& t : in_flight) usb().cancel_transfer(t->transfer);
}

void UsbDevice::close() {
  std::unique_lock<std::mutex> lock(mutex);
  if (closed) return;
  closed = true;
  cancelled = true;
  for (const auto& t : in_flight) usb().cancel_transfer(t->transfer);
  lock.unlock();
  const bool ended = drive(
      [this] {
        std::lock_guard<std::mutex> guard(mutex);
        return in_flight.empty();
      },
      true, Clock::now() + kCloseWait);
  if (!ended) {
    // A transfer the kernel would not end still points into its buffer and
    // at this device: both stay for the rest of the process rather than be
    // freed under it.
    static auto* kept = new std::vector<std::shared_ptr<UsbDevice>>;
    static std::mutex kept_mutex;
    const auto self = std::static_pointer_cast<UsbDevice>(shared_from_this());
    std::lock_guard<std::mutex> guard(kept_mutex);
    try {
      kept->push_back(self);
    } catch (const std::bad_alloc&) {
      new std::shared_ptr<UsbDevice>(self);  // kept all the same
    }
    return;
  }
  // Threads still driving leave once they see their transfer ended.
  lock.lock();
  changed.wait(lock, [this] { return drivers == 0; });
  released = true;
  lock.unlock();
  release(*this);
}

}  // namespace qv::os::linux_impl
