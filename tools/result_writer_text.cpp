// The text writer: one distance per line in node order, 17 significant
// digits (result_writers.h).
#include "result_writers.h"

#include "output_file.h"

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace tharnwick {

// Like the other writers, but a failed write is the file's to explain.
bool write_text(const std::vector<double>& distance, OutputFile* file, std::string*) {
  char line[64];
  for (double value : distance) {
    // As printf's %.17g: every double read back bit for bit.
    const std::to_chars_result end =
        std::to_chars(line, line + sizeof line - 1, value, std::chars_format::general, 17);
    *end.ptr = '\n';
    if (!write_output(file, line, static_cast<std::size_t>(end.ptr + 1 - line))) return false;
  }
  return true;
}

}  // namespace tharnwick
