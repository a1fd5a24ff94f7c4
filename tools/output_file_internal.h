// What output_file.cpp and its platform halves, output_file_posix.cpp and
// output_file_windows.cpp, share; not for the tool's other code.
#ifndef THARNWICK_TOOLS_OUTPUT_FILE_INTERNAL_H
#define THARNWICK_TOOLS_OUTPUT_FILE_INTERNAL_H

#include <cstddef>
#include <string>

#include "output_file.h"

namespace tharnwick {
namespace output_file_internal {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::string reason(int error);

// Messages speak of the output as "it"; they name the file written when a
// link led elsewhere.
std::string about(const OutputFile& file, const std::string& text);

// Writes all of data past the buffer; one for each platform.
bool write_all(OutputFile* file, const char* data, std::size_t size);

bool flush_buffer(OutputFile* file);

}  // namespace output_file_internal
}  // namespace tharnwick

#endif
