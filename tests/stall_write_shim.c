/* Preloaded into tharnwick-reinit by its tests (LD_PRELOAD) to hold a write
 * in the middle, for as long as the test needs, without a change to the tool
 * and without timing luck. The first write(2) to a file whose name contains
 * $THARNWICK_STALL_PATTERN writes half its bytes, creates the file
 * $THARNWICK_STALL_MARKER, and then waits until a signal ends the process.
 * Without both variables every write goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t write(int descriptor, const void* data, size_t size) {
  static ssize_t (*next_write)(int, const void*, size_t);
  if (!next_write) next_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* pattern = getenv("THARNWICK_STALL_PATTERN");
  const char* marker = getenv("THARNWICK_STALL_MARKER");
  if (pattern && marker && size > 1) {
    char link[64], name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, name, sizeof name - 1);
    if (length > 0) {
      name[length] = '\0';
      if (strstr(name, pattern)) {
        next_write(descriptor, data, size / 2);
        const int made = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (made >= 0) close(made);
        /* Short sleeps rather than pause(): ThreadSanitizer defers a signal
         * that arrives outside a blocking call until the next call it
         * intercepts, and a thread already inside pause() by then would
         * wait for ever. */
        for (;;) usleep(10000);
      }
    }
  }
  return next_write(descriptor, data, size);
}
