/*
 * Gathers small writes in a buffer and passes them in order to the platform's write_all. A failure
 * recorded in file->error stops later writes and supplies the message. A separate check compares
 * the output with the inputs by file identity.
 */
#include "output_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "output_file_internal.h"

namespace tharnwick {
namespace output_file_internal {

std::string reason(int error) { return std::strerror(error); }

// Messages speak of the output as "it"; they name the file written when a
// link led elsewhere.
std::string about(const OutputFile& file, const std::string& text) {
  return file.target != file.name ? file.target + ": " + text : text;
}

bool flush_buffer(OutputFile* file) {
  const bool ok = write_all(file, file->buffer.data(), file->buffer.size());
  // Emptied on failure too: the error in file stays set, so nothing is retried.
  file->buffer.clear();
  return ok;
}

}  // namespace output_file_internal

namespace fs = std::filesystem;
using namespace output_file_internal;

bool output_is_an_input(const std::string& output, const std::vector<std::string>& inputs,
                        std::string* matched) {
  // Standard output here, even if a file named "-" exists.
  if (output == "-") return false;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    std::error_code error;
    // Compares device and inode, following links on both sides.
    if (fs::equivalent(output, input, error) && !error) {
      if (matched) *matched = input;
      return true;
    }
  }
  return false;
}

std::string output_error_message(const OutputFile& file) {
  return about(file, reason(file.error));
}

bool write_output(OutputFile* file, const void* data, std::size_t size) {
  if (file->error != 0) return false;
  const char* bytes = static_cast<const char*>(data);
  if (file->buffer.size() + size <= kBufferSize) {
    file->buffer.insert(file->buffer.end(), bytes, bytes + size);
    return true;
  }
  // Older bytes go first to keep the order: with 600 KiB held, 500 KiB more would pass 1 MiB, so
  // the 600 are written and the 500 buffered.
  if (!flush_buffer(file)) return false;
  if (size >= kBufferSize) return write_all(file, bytes, size);
  file->buffer.insert(file->buffer.end(), bytes, bytes + size);
  return true;
}

}  // namespace tharnwick
