// The file that a fuzz target of the mesh reader writes each input to, one
// per fuzzing process (libFuzzer's -jobs start several), in TMPDIR or /tmp.
#ifndef THARNWICK_TESTS_FUZZ_FUZZ_INPUT_FILE_H
#define THARNWICK_TESTS_FUZZ_FUZZ_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define THARNWICK_FUZZ_PROCESS_ID _getpid
#else
#include <unistd.h>
#define THARNWICK_FUZZ_PROCESS_ID getpid
#endif

// TMPDIR/<stem><process id>.mesh
inline std::string fuzz_input_path(const char* stem) {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory && *directory ? directory : "/tmp") + "/" + stem +
         std::to_string(THARNWICK_FUZZ_PROCESS_ID()) + ".mesh";
}

inline bool write_fuzz_input(const std::string& path, const std::uint8_t* data,
                             std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

#endif
