/* The least a program can do for one Read of the interval on a real usblp
 * node, as the yardstick for quorvel-cli's Read in the real-kernel
 * benchmark: the same discovery (walk /sys/class/usbmisc, match vendor 0525
 * and product a701 on the interface's USB device, open and close the node
 * to see that it is there) and the same exchange (open, write ESC D P R,
 * poll and read the 8-byte reply, close). Prints the reply; exits 1 when
 * there is no device or no reply within 10 s.
 * usage: minimal-read [SYSFS_ROOT]   (default /sys; nodes are under /dev)
 *        minimal-read --start-only   (exits at once: the cost of starting)
 *        minimal-read --as-designed  (what the design adds, in C: the
 *          attributes an interface path is made of, the listing of
 *          /sys/bus/usb/devices for devices no driver holds, the locks, and
 *          the leftover guard: input read away until 2.5 ms of quiet) */
#define _GNU_SOURCE /* ppoll */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "sysfs_word.h"

static int as_designed = 0;

/* What quorvel-cli reads besides: the attributes its interface path and the
 * quiet period come from, and the bus's device list. */
static void design_reads(const char* sys, const char* device) {
  char word[256];
  read_word(device, "bNumInterfaces", word, sizeof word);
  read_word(device, "speed", word, sizeof word);
  read_word(device, "serial", word, sizeof word);
  char bus[PATH_MAX];
  snprintf(bus, sizeof bus, "%s/bus/usb/devices", sys);
  DIR* dir = opendir(bus);
  if (dir == NULL) return;
  while (readdir(dir) != NULL) {
  }
  closedir(dir);
}

static int find_node(const char* sys, char* node, size_t size) {
  char class_dir[PATH_MAX];
  snprintf(class_dir, sizeof class_dir, "%s/class/usbmisc", sys);
  DIR* dir = opendir(class_dir);
  if (dir == NULL) return -1;
  int found = -1;
  struct dirent* entry;
  while (found < 0 && (entry = readdir(dir)) != NULL) {
    if (strncmp(entry->d_name, "lp", 2) != 0) continue;
    char link[2 * PATH_MAX], iface[PATH_MAX], vid[16], pid[16];
    snprintf(link, sizeof link, "%s/%s/device/..", class_dir, entry->d_name);
    if (realpath(link, iface) == NULL) continue;
    if (read_word(iface, "idVendor", vid, sizeof vid) != 0 ||
        read_word(iface, "idProduct", pid, sizeof pid) != 0)
      continue;
    if (strcmp(vid, "0525") != 0 || strcmp(pid, "a701") != 0) continue;
    if (as_designed) design_reads(sys, iface);
    snprintf(node, size, "/dev/usb/%s", entry->d_name);
    int fd = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (as_designed) flock(fd, LOCK_SH | LOCK_NB);
      close(fd);
      found = 0;
    }
  }
  closedir(dir);
  return found;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--start-only") == 0) return 0;
  as_designed = argc > 1 && strcmp(argv[1], "--as-designed") == 0;
  char node[PATH_MAX];
  if (find_node(argc > 1 && !as_designed ? argv[1] : "/sys", node, sizeof node) != 0) {
    fprintf(stderr, "minimal-read: no device\n");
    return 1;
  }
  int fd = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  if (as_designed) {
    flock(fd, LOCK_EX | LOCK_NB);
    char sink[4096];
    for (int round = 0; round < 256; ++round) {
      if (read(fd, sink, sizeof sink) > 0) continue;
      if (errno != EAGAIN) break;
      struct pollfd quiet = {fd, POLLIN, 0};
      struct timespec wait = {0, 2500000};
      if (ppoll(&quiet, 1, &wait, NULL) <= 0) break;
    }
  }
  static const char request[4] = {0x1B, 'D', 'P', 'R'};
  char reply[9];
  size_t got = 0;
  if (write(fd, request, sizeof request) != (ssize_t)sizeof request) return 1;
  while (got < 8) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return 1;
    ssize_t n = read(fd, reply + got, 8 - got);
    if (n > 0) {
      got += (size_t)n;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return 1;
    }
  }
  close(fd);
  reply[8] = '\0';
  printf("%s\n", reply);
  return 0;
}
