// A file that receives the tool's result without ever losing what it held.
//
// - A regular file is replaced: the content goes to a temporary file beside
//   it, which is flushed, synced and then renamed over it (and the directory
//   synced), so that the old content stays whole until the new one is on
//   disk. The replacement keeps the old file's permission bits, and its owner
//   and group where the process may set them.
// - A symbolic link is followed: its target is replaced and the link stays a
//   link. A dangling link gets its target created.
// - A character device, a FIFO or standard output ("-") is written directly:
//   no temporary file, no rename, never replaced.
// - SIGINT, SIGTERM or SIGHUP while a temporary file exists removes it; the
//   process then ends by that signal as it would have without the tool.
//
// Every failure leaves one message naming the system's reason.
#ifndef THARNWICK_TOOLS_OUTPUT_FILE_H
#define THARNWICK_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace tharnwick {

struct OutputFile {
  std::string name;       // as given; "-" for standard output
  std::string target;     // the file that gets the content: name, symbolic links followed
  std::string temporary;  // beside target; empty when the target is written directly
  int descriptor = -1;
  bool direct = false;    // device, FIFO or standard output
  std::vector<char> buffer;
  int error = 0;          // errno of the first failed write; writes after it do nothing
};

// True when output, symbolic links followed, is the same file on disk (same
// device and inode) as one of inputs; *matched is then that input. Names
// that do not exist match nothing.
bool output_is_an_input(const std::string& output, const std::vector<std::string>& inputs,
                        std::string* matched);

// Opens output for writing as described above. False with *message (the
// system's reason, with what was being done) when it cannot be written.
bool open_output_file(const std::string& output, OutputFile* file, std::string* message);

// Buffered write. False once any write has failed (file->error holds why).
bool write_output(OutputFile* file, const void* data, std::size_t size);
inline bool write_output(OutputFile* file, const std::string& text) {
  return write_output(file, text.data(), text.size());
}

// The message of a failed write: the system's reason, after the name of the
// file written when a symbolic link led elsewhere.
std::string output_error_message(const OutputFile& file);

// Flushes and syncs the content, then renames the temporary file over the
// target and syncs the directory. On failure the temporary file is removed,
// the target keeps its old content, and *message says why.
bool commit_output_file(OutputFile* file, std::string* message);

// Closes the file and removes the temporary file, leaving the target as it was.
void discard_output_file(OutputFile* file);

}  // namespace tharnwick

#endif
