/* The raw USB path's counterpart of stale_probe.c: how long after the
 * interface is claimed a reply that the device queued while nobody had it
 * open arrives. Nothing asks the device for input until the host submits a
 * read, so the reply waits in the device and comes with the first one.
 * usage: stale-probe-libusb /dev/bus/usb/BBB/DDD */
#include <fcntl.h>
#include <libusb.h>
#include <stdio.h>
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

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: stale-probe-libusb NODE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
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
  unsigned char reply[16384];
  int n = 0;
  const int result = libusb_bulk_transfer(handle, endpoint, reply, sizeof reply, &n, 2000);
  const long long arrived = now_us();
  if (n > 0) {
    printf("a reply left from an earlier exchange arrived %lld us after the claim (%d bytes)\n",
           arrived - claimed, n);
  } else {
    printf("no reply left from an earlier exchange arrived within 2 s of the claim (%s)\n",
           libusb_error_name(result));
  }
  libusb_release_interface(handle, 0);
  libusb_close(handle);
  libusb_exit(context);
  close(fd);
  return 0;
}
