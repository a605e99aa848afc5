/* The least a program can do for one Read of the interval where no kernel
 * driver holds the device: the raw USB path's counterpart of minimal_read.c,
 * as the floor of that path in the real-kernel benchmark. Discovery walks
 * /sys/bus/usb/devices for vendor 0525 and product a701 and opens the
 * device's usbfs node; the exchange claims interface 0, writes ESC D P R to
 * its bulk OUT endpoint and reads the 8-byte reply from its bulk IN endpoint
 * (10 s at most), then releases the interface. No quiet period, no thread.
 *   minimal-read-raw libusb   through libusb's synchronous calls
 *   minimal-read-raw usbfs    through usbfs's own bulk ioctl, no library
 *   minimal-read-raw libusb-as-designed   libusb, with what the design adds:
 *     discovery's attributes (bNumInterfaces, speed, serial: the interface
 *     path and the quiet period are made of them), the presence test (the
 *     node opened, the interface claimed and let go through usbfs, the node
 *     closed) and the leftover guard (input read away until the device has
 *     been quiet for ten bus frames, at least 2.5 ms, in libusb's whole
 *     milliseconds: 3 ms at high speed)
 *   minimal-read-raw libusb+attributes | libusb+presence | libusb+guard
 *     libusb with one of those three alone, to tell each one's part (the
 *     guard reads `speed` for its quiet period)
 *   minimal-read-raw --start-only
 * Prints the reply; exits 1 when there is no device or no reply. */
#include <dirent.h>
#include <fcntl.h>
#include <libusb.h>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sysfs_word.h"

/* The usbfs node of the first 0525:a701 device, and its interface 0's
 * directory (for the endpoints). */
static int with_attributes = 0, with_presence = 0, with_guard = 0;
static unsigned guard_ms = 10;

static int find_node(char* node, size_t size, char* iface, size_t iface_size) {
  const char* devices = "/sys/bus/usb/devices";
  DIR* dir = opendir(devices);
  if (dir == NULL) return -1;
  int found = -1;
  struct dirent* entry;
  while (found < 0 && (entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.' || strchr(entry->d_name, ':') != NULL) continue;
    char device[PATH_MAX + 32], vid[16], pid[16], bus[16], dev[16];
    snprintf(device, sizeof device, "%s/%s", devices, entry->d_name);
    if (read_word(device, "idVendor", vid, sizeof vid) != 0 ||
        read_word(device, "idProduct", pid, sizeof pid) != 0)
      continue;
    if (strcmp(vid, "0525") != 0 || strcmp(pid, "a701") != 0) continue;
    if (read_word(device, "busnum", bus, sizeof bus) != 0 ||
        read_word(device, "devnum", dev, sizeof dev) != 0)
      continue;
    char word[64];
    if (with_attributes) {
      read_word(device, "bNumInterfaces", word, sizeof word);
      read_word(device, "serial", word, sizeof word);
    }
    if (with_attributes || with_guard) {
      if (read_word(device, "speed", word, sizeof word) == 0) {
        /* ten frames of 1 ms at full or low speed, of 125 us above */
        const unsigned frame_us = atof(word) >= 480 ? 125 : 1000;
        const unsigned quiet_us = 10 * frame_us < 2500 ? 2500 : 10 * frame_us;
        guard_ms = (quiet_us + 999) / 1000;
      }
    }
    snprintf(node, size, "/dev/bus/usb/%03d/%03d", atoi(bus), atoi(dev));
    snprintf(iface, iface_size, "%s/%s:1.0", device, entry->d_name);
    found = 0;
  }
  closedir(dir);
  return found;
}

/* Interface 0's bulk endpoints, from sysfs: the address in each ep_XX
 * directory's name, the type inside. */
static int endpoints(const char* iface, unsigned char* in, unsigned char* out) {
  DIR* dir = opendir(iface);
  if (dir == NULL) return -1;
  struct dirent* entry;
  *in = *out = 0;
  while ((entry = readdir(dir)) != NULL) {
    if (strncmp(entry->d_name, "ep_", 3) != 0) continue;
    char ep[3 * PATH_MAX], type[16];
    snprintf(ep, sizeof ep, "%s/%s", iface, entry->d_name);
    if (read_word(ep, "type", type, sizeof type) != 0 || strcmp(type, "Bulk") != 0) continue;
    unsigned address = (unsigned)strtoul(entry->d_name + 3, NULL, 16);
    if (address & 0x80)
      *in = (unsigned char)address;
    else
      *out = (unsigned char)address;
  }
  closedir(dir);
  return *in != 0 && *out != 0 ? 0 : -1;
}

static const unsigned char request[4] = {0x1B, 'D', 'P', 'R'};

static int exchange_libusb(int fd, unsigned char in, unsigned char out, unsigned char* reply) {
  libusb_context* context = NULL;
  libusb_device_handle* handle = NULL;
  int got = 0, sent = 0, ok = -1;
  libusb_set_option(NULL, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  if (libusb_init(&context) != 0) return -1;
  if (libusb_wrap_sys_device(context, fd, &handle) == 0) {
    if (libusb_claim_interface(handle, 0) == 0) {
      unsigned char sink[16384];
      for (int round = 0; with_guard && round < 256; ++round) {
        libusb_bulk_transfer(handle, in, sink, sizeof sink, &got, guard_ms);
        if (got <= 0) break; /* quiet, or an error the exchange will meet */
      }
      got = 0;
      if (libusb_bulk_transfer(handle, out, (unsigned char*)request, 4, &sent, 10000) == 0 &&
          sent == 4 && libusb_bulk_transfer(handle, in, reply, 512, &got, 10000) == 0 && got == 8)
        ok = 0;
      libusb_release_interface(handle, 0);
    }
    libusb_close(handle);
  }
  libusb_exit(context);
  return ok;
}

static int exchange_usbfs(int fd, unsigned char in, unsigned char out, unsigned char* reply) {
  unsigned int interface = 0;
  if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) return -1;
  struct usbdevfs_bulktransfer w = {out, 4, 10000, (void*)request};
  struct usbdevfs_bulktransfer r = {in, 512, 10000, reply};
  int ok = ioctl(fd, USBDEVFS_BULK, &w) == 4 && ioctl(fd, USBDEVFS_BULK, &r) == 8 ? 0 : -1;
  ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
  return ok;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--start-only") == 0) return 0;
  static const struct {
    const char* name;
    int attributes, presence, guard;
  } modes[] = {
      {"libusb", 0, 0, 0},          {"usbfs", 0, 0, 0},        {"libusb+attributes", 1, 0, 0},
      {"libusb+presence", 0, 1, 0}, {"libusb+guard", 0, 0, 1}, {"libusb-as-designed", 1, 1, 1}};
  int known = 0;
  for (size_t m = 0; argc == 2 && m < sizeof modes / sizeof modes[0]; ++m) {
    if (strcmp(argv[1], modes[m].name) != 0) continue;
    known = 1;
    with_attributes = modes[m].attributes;
    with_presence = modes[m].presence;
    with_guard = modes[m].guard;
  }
  if (!known) {
    fprintf(stderr,
            "usage: minimal-read-raw libusb|libusb+attributes|libusb+presence|libusb+guard|"
            "libusb-as-designed|usbfs|--start-only\n");
    return 2;
  }
  char node[PATH_MAX], iface[2 * PATH_MAX];
  unsigned char in, out, reply[512];
  if (find_node(node, sizeof node, iface, sizeof iface) != 0 || endpoints(iface, &in, &out) != 0) {
    fprintf(stderr, "minimal-read-raw: no device\n");
    return 1;
  }
  if (with_presence) {
    int present = open(node, O_RDWR | O_CLOEXEC);
    unsigned int interface = 0;
    if (present < 0 || ioctl(present, USBDEVFS_CLAIMINTERFACE, &interface) != 0) return 1;
    ioctl(present, USBDEVFS_RELEASEINTERFACE, &interface);
    close(present);
  }
  int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  int ok = strcmp(argv[1], "usbfs") != 0 ? exchange_libusb(fd, in, out, reply)
                                         : exchange_usbfs(fd, in, out, reply);
  close(fd);
  if (ok != 0) return 1;
  reply[8] = '\0';
  printf("%s\n", (char*)reply);
  return 0;
}
