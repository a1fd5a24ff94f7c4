// The tool's output: the format by the output's name, the text writer, and
// the file replaced whole; the VTK formats' writers are in
// result_writers_vtk.cpp (result_writers_without_vtk.cpp in a build without
// VTK).
#include "result_writers.h"

#include "output_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace tharnwick {

bool output_format_of(const std::string& name, OutputFormat* format) {
  if (name == "-") {
    *format = OutputFormat::text;
    return true;
  }
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".vtu") *format = OutputFormat::vtu;
  else if (extension == ".vtk") *format = OutputFormat::vtk;
  else if (extension == ".txt") *format = OutputFormat::text;
  else return false;
  return true;
}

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

bool write_result_file(const std::string& output, OutputFormat format,
                       const LevelsetMeshData& mesh, const std::vector<double>& distance,
                       vtkUnstructuredGrid* source, std::string* message,
                       const std::vector<PointArray>& extra) {
  OutputFile file;
  if (!open_output_file(output, &file, message)) return false;
  std::string writer_message;
  bool written = false;
  switch (format) {
    case OutputFormat::vtu:
      written = write_vtu(mesh, distance, source, &file, &writer_message, extra);
      break;
    case OutputFormat::vtk:
      written = write_vtk(mesh, distance, source, &file, &writer_message, extra);
      break;
    case OutputFormat::text: written = write_text(distance, &file, &writer_message); break;
  }
  if (!written) {
    *message = file.error != 0 ? output_error_message(file) : writer_message;
    discard_output_file(&file);
    return false;
  }
  return commit_output_file(&file, message);
}

}  // namespace tharnwick
