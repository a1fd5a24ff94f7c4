// Peak resident memory of this process, for the benchmark programs (Linux).
#ifndef THARNWICK_BENCH_MEMORY_USAGE_H
#define THARNWICK_BENCH_MEMORY_USAGE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tharnwick {

// A field of /proc/self/status in MB, or -1 if it cannot be read.
inline double process_status_mb(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1.0;
  char line[256];
  double mb = -1.0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      mb = std::atof(line + length + 1) / 1024.0;  // the kernel reports kB
      break;
    }
  }
  std::fclose(status);
  return mb;
}

inline double peak_memory_mb() { return process_status_mb("VmHWM"); }

// Hands the heap's freed pages back to the system, so that what the code
// after it allocates is fresh memory, as a process's first use of it is.
inline void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Resets the peak to the current resident size and returns that size, so
// that peak_memory_mb() minus it is what the code in between added.
inline double reset_peak_memory_mb() {
#if defined(__GLIBC__)
  // Hand freed heap pages back first, so that what the code reuses of them
  // counts as new memory again.
  malloc_trim(0);
#endif
  if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  return process_status_mb("VmRSS");
}

}  // namespace tharnwick

#endif
