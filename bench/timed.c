/* Runs a command N times, one after another, and prints the median and the
 * shortest wall time of one run in microseconds and the largest peak memory
 * of a run: "median_us=M best_us=B max_rss_kib=K".
 * Exits 1 if any run fails. For the real-kernel benchmark, whose guest has
 * no clock finer than busybox's seconds.
 * usage: timed N PROG [ARGS...] */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int compare(const void* a, const void* b) {
  long x = *(const long*)a, y = *(const long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: timed N PROG [ARGS...]\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1 || runs > 100000) return 2;
  long* us = calloc((size_t)runs, sizeof *us);
  if (us == NULL) return 1;
  long max_rss_kib = 0;
  for (int i = 0; i < runs; ++i) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      /* The command's output is not part of what is measured. */
      if (freopen("/dev/null", "w", stdout) == NULL) _exit(127);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "timed: run %d of %s failed\n", i + 1, argv[2]);
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    us[i] = (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;
    if (usage.ru_maxrss > max_rss_kib) max_rss_kib = usage.ru_maxrss;
  }
  qsort(us, (size_t)runs, sizeof *us, compare);
  printf("median_us=%ld best_us=%ld max_rss_kib=%ld\n", us[runs / 2], us[0], max_rss_kib);
  free(us);
  return 0;
}
