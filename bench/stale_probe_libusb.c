/* The raw USB path's counterpart of stale_probe.c: how long after the
 * interface is claimed a reply that the device queued while nobody had it
 * open arrives. Nothing asks the device for input until the host submits a
 * read, so the reply waits in the device and comes with the first one.
 * Two times are told: from the claim to the end of the read that brought it
 * (what a synchronous read sees, its own set-up included), and from just
 * before the read was handed to the kernel to the moment libusb reported it
 * done. libusb's time-out of a read runs from that hand-over, so the second
 * is the figure the leftover guard's quiet period must cover.
 * With --within MS the read has the leftover guard's time-out (its quiet
 * period, in libusb's milliseconds) instead of 2 s, and tells whether the
 * guard took the reply; when it did not, a second read of 2 s tells whether
 * the reply was still to come (the guard would have missed it).
 * With --usbfs the read goes to the kernel without libusb (usbfs's own
 * submit, poll and reap), to tell the kernel's part from libusb's.
 * usage: stale-probe-libusb [--within MS | --usbfs] /dev/bus/usb/BBB/DDD */
#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static unsigned char bulk_in_endpoint(libusb_device_handle* handle) {
  struct libusb_config_descriptor* config = NULL;
  unsigned char found = 0;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0) return 0;
  const struct libusb_interface_descriptor* setting = &config->interface[0].altsetting[0];
  for (int e = 0; e < setting->bNumEndpoints; ++e) {
    const struct libusb_endpoint_descriptor* endpoint = &setting->endpoint[e];
    if ((endpoint->bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK &&
        (endpoint->bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
      found = endpoint->bEndpointAddress;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

struct probe_read {
  long long submitted;
  long long ended;
  int done;
  enum libusb_transfer_status status;
};

static void LIBUSB_CALL read_ended(struct libusb_transfer* transfer) {
  struct probe_read* read = transfer->user_data;
  read->ended = now_us();
  read->status = transfer->status;
  read->done = 1;
}

/* The same through usbfs alone, on interface 0's first bulk IN endpoint
 * (the gadget's is 0x81). */
static int probe_usbfs(int fd) {
  unsigned int interface = 0;
  if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
    perror("claim");
    return 1;
  }
  static unsigned char reply[16384];
  struct usbdevfs_urb urb;
  memset(&urb, 0, sizeof urb);
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = 0x81;
  urb.buffer = reply;
  urb.buffer_length = sizeof reply;
  const long long submitted = now_us();
  if (ioctl(fd, USBDEVFS_SUBMITURB, &urb) != 0) {
    perror("submit");
    return 1;
  }
  struct pollfd done = {fd, POLLOUT, 0};
  const int ready = poll(&done, 1, 2000);
  const long long ended = now_us();
  void* reaped = NULL;
  if (ready == 1 && ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped) == 0 && urb.actual_length > 0) {
    printf(
        "usbfs alone: a reply left from an earlier exchange came %lld us after its read was "
        "handed to the kernel (%d bytes)\n",
        ended - submitted, urb.actual_length);
  } else {
    printf("usbfs alone: no reply left from an earlier exchange came within 2 s\n");
    ioctl(fd, USBDEVFS_DISCARDURB, &urb);
    ioctl(fd, USBDEVFS_REAPURB, &reaped);
  }
  ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
  return 0;
}

/* One read of at most `timeout_ms`: the bytes it brought, its times in
 * `read`. */
static int read_once(libusb_context* context, libusb_device_handle* handle, unsigned char endpoint,
                     unsigned timeout_ms, struct probe_read* read) {
  static unsigned char reply[16384];
  struct libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == NULL) return -1;
  memset(read, 0, sizeof *read);
  libusb_fill_bulk_transfer(transfer, handle, endpoint, reply, sizeof reply, read_ended, read,
                            timeout_ms);
  read->submitted = now_us();
  const int result = libusb_submit_transfer(transfer);
  while (result == 0 && !read->done) libusb_handle_events_completed(context, &read->done);
  const int n = result == 0 ? transfer->actual_length : -1;
  libusb_free_transfer(transfer);
  return n;
}

static const char* status_name(enum libusb_transfer_status status) {
  return status == LIBUSB_TRANSFER_COMPLETED   ? "completed"
         : status == LIBUSB_TRANSFER_TIMED_OUT ? "timed out"
                                               : "other";
}

int main(int argc, char** argv) {
  const int usbfs = argc == 3 && strcmp(argv[1], "--usbfs") == 0;
  const int within = argc == 4 && strcmp(argv[1], "--within") == 0;
  if (argc != 2 && !usbfs && !within) {
    fprintf(stderr, "usage: stale-probe-libusb [--within MS | --usbfs] NODE\n");
    return 2;
  }
  const unsigned guard_ms = within ? (unsigned)atoi(argv[2]) : 2000;
  const int fd = open(argv[argc - 1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[argc - 1]);
    return 1;
  }
  if (usbfs) {
    const int result = probe_usbfs(fd);
    close(fd);
    return result;
  }
  libusb_context* context = NULL;
  libusb_device_handle* handle = NULL;
  libusb_set_option(NULL, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  if (libusb_init(&context) != 0 || libusb_wrap_sys_device(context, fd, &handle) != 0 ||
      libusb_claim_interface(handle, 0) != 0) {
    fprintf(stderr, "stale-probe-libusb: cannot claim the interface\n");
    return 1;
  }
  const unsigned char endpoint = bulk_in_endpoint(handle);
  const long long claimed = now_us();
  struct probe_read read;
  const int n = read_once(context, handle, endpoint, guard_ms, &read);
  if (n > 0) {
    printf(
        "a reply left from an earlier exchange arrived %lld us after the claim, %lld us after "
        "its read was handed to the kernel (%d bytes, %s",
        read.ended - claimed, read.ended - read.submitted, n, status_name(read.status));
    if (within) printf(", taken by a guard of %u ms", guard_ms);
    printf(")\n");
  } else if (!within) {
    printf("no reply left from an earlier exchange arrived within 2 s of the claim\n");
  } else {
    struct probe_read late;
    const int m = read_once(context, handle, endpoint, 2000, &late);
    if (m > 0) {
      printf(
          "MISSED by a guard of %u ms: a reply left from an earlier exchange came only to a "
          "second read, %lld us after the first was handed to the kernel (%d bytes)\n",
          guard_ms, late.ended - read.submitted, m);
    } else {
      printf("no reply left from an earlier exchange arrived within 2 s of the claim\n");
    }
  }
  libusb_release_interface(handle, 0);
  libusb_close(handle);
  libusb_exit(context);
  close(fd);
  return 0;
}
