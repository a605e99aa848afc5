// How long after an open of the printer node a reply that the device queued
// while nobody had the node open arrives: the driver starts a read at open,
// and the reply comes with it. Prints one line for the real-kernel benchmark.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int main(void) {
  const int fd = open("/dev/usb/lp0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    perror("stale-probe: /dev/usb/lp0");
    return 1;
  }
  const long long opened = now_us();
  struct pollfd input = {fd, POLLIN, 0};
  const int ready = poll(&input, 1, 2000);
  const long long arrived = now_us();
  char reply[64];
  const ssize_t n = ready > 0 ? read(fd, reply, sizeof reply) : 0;
  if (n > 0) {
    printf("a reply left from an earlier exchange arrived %lld us after the open (%zd bytes)\n",
           arrived - opened, n);
  } else {
    printf("no reply left from an earlier exchange arrived within 2 s of the open\n");
  }
  close(fd);
  return 0;
}
