/* One word from a sysfs attribute, for the minimal C programs the
 * real-kernel benchmark measures against: 0 and the word without its
 * newline, or -1. */
#ifndef QUORVEL_BENCH_SYSFS_WORD_H
#define QUORVEL_BENCH_SYSFS_WORD_H

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int read_word(const char* dir, const char* name, char* out, size_t size) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, out, size - 1);
  close(fd);
  if (n <= 0) return -1;
  out[n] = '\0';
  out[strcspn(out, "\n")] = '\0';
  return 0;
}

#endif
