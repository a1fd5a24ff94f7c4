/* Preloaded into tharnwick-reinit by its progress tests (LD_PRELOAD) to press
 * Ctrl-C at a chosen point, without a change to the tool and without timing
 * luck: the first write(2) whose bytes contain $THARNWICK_INTERRUPT_PATTERN
 * goes through, and then the writing thread raises SIGINT. Without the
 * variable every write goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t write(int descriptor, const void* data, size_t size) {
  static ssize_t (*next_write)(int, const void*, size_t);
  static int pressed = 0;
  const char* pattern = getenv("THARNWICK_INTERRUPT_PATTERN");
  ssize_t written;
  if (!next_write) next_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  written = next_write(descriptor, data, size);
  if (pattern && pattern[0] && !pressed && memmem(data, size, pattern, strlen(pattern))) {
    pressed = 1;
    raise(SIGINT);
  }
  return written;
}
