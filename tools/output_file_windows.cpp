// The output file on Windows: a temporary file renamed over the target; no
// links, no signals.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "output_file_internal.h"

namespace tharnwick {
namespace output_file_internal {

// The error kept in file is sticky: once it is set, this call and later ones write nothing and
// return false. A short write goes on from where it stopped, and an interrupted one is tried again
// with the same bytes.
bool write_all(OutputFile* file, const char* data, std::size_t size) {
  while (size > 0 && file->error == 0) {
    // At most 1 GiB a call: some systems refuse larger single writes.
    const std::size_t chunk = std::min<std::size_t>(size, std::size_t{1} << 30);
    const int written = ::_write(file->descriptor, data, static_cast<unsigned>(chunk));
    if (written < 0) {
      if (errno != EINTR) file->error = errno;
      continue;
    }
    if (written == 0) {
      file->error = ENOSPC;  // a device that takes no more
      continue;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return file->error == 0;
}

}  // namespace output_file_internal

using namespace output_file_internal;

namespace fs = std::filesystem;


bool open_output_file(const std::string& output, OutputFile* file, std::string* message) {
  *file = OutputFile{};
  file->name = output;
  file->buffer.reserve(kBufferSize);
  if (output == "-") {
    file->target = output;
    file->descriptor = _fileno(stdout);
    // In text mode the C runtime would write each line feed as a carriage return and a line feed,
    // which would damage binary output.
    _setmode(file->descriptor, _O_BINARY);
    file->direct = true;
    return true;
  }
  file->target = output;
  std::error_code error;
  if (fs::is_directory(output, error)) {
    *message = about(*file, reason(EISDIR));
    return false;
  }
  // Beside the target, so that the final move stays on one volume: process 1234 writes out.vtu as
  // out.vtu.partial-1234.
  file->temporary = output + ".partial-" + std::to_string(GetCurrentProcessId());
  file->descriptor = ::_open(file->temporary.c_str(),
                             _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (file->descriptor < 0) {
    *message = about(*file, "cannot create a temporary file beside it: " + reason(errno));
    // Forgotten, so that a later discard does not delete a file of that name which this call did
    // not create.
    file->temporary.clear();
    return false;
  }
  return true;
}

bool commit_output_file(OutputFile* file, std::string* message) {
  if (!flush_buffer(file)) {
    *message = output_error_message(*file);
    discard_output_file(file);
    return false;
  }
  if (file->direct) return true;
  const bool synced = ::_commit(file->descriptor) == 0;
  // Closed even when the sync failed, and before the move, since Windows does not rename a file
  // the C runtime holds open.
  const bool closed = ::_close(file->descriptor) == 0;
  file->descriptor = -1;
  if (!synced || !closed ||
      !MoveFileExA(file->temporary.c_str(), file->target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *message = about(*file, "cannot replace it");
    discard_output_file(file);
    return false;
  }
  file->temporary.clear();
  return true;
}

// Closes before deleting, for the same reason, and leaves standard output open. A second call
// finds nothing left to do.
void discard_output_file(OutputFile* file) {
  if (file->descriptor >= 0 && !file->direct) ::_close(file->descriptor);
  file->descriptor = -1;
  if (!file->temporary.empty()) ::_unlink(file->temporary.c_str());
  file->temporary.clear();
}


}  // namespace tharnwick
