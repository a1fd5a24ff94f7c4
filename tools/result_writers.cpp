// The tool's output: the format by the output's name, and the file replaced
// whole through the writer of that format (result_writer_text.cpp, and
// result_writer_vtu.cpp and result_writer_legacy_vtk.cpp or, in a build
// without VTK, result_writers_without_vtk.cpp).
#include "result_writers.h"

#include "output_file.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tharnwick {

// Leaves *format untouched when it returns false.
bool output_format_of(const std::string& name, OutputFormat* format) {
  if (name == "-") {
    *format = OutputFormat::text;
    return true;
  }
  // Stops at the last dot or slash, so a dot in a directory name is not taken for an extension:
  // "run.vtu/out" ends at the slash and is refused, while "out.VTU" yields ".VTU".
  const std::size_t dot = name.find_last_of("./");
  if (dot == std::string::npos || name[dot] != '.') return false;
  std::string extension = name.substr(dot);
  // Taken as unsigned char because tolower is undefined for negative values, which plain char can
  // hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".vtu") *format = OutputFormat::vtu;
  else if (extension == ".vtk") *format = OutputFormat::vtk;
  else if (extension == ".txt") *format = OutputFormat::text;
  else return false;
  return true;
}

bool write_result_file(const std::string& output, OutputFormat format,
                       const LevelsetMeshData& mesh, const std::vector<double>& distance,
                       vtkUnstructuredGrid* source, std::string* message,
                       const std::vector<PointArray>& extra,
                       const std::vector<PointArray>* input_arrays) {
  OutputFile file;
  // Opened before any writer runs, so an output that cannot be opened is reported without laying
  // out the data.
  if (!open_output_file(output, &file, message)) return false;
  std::string writer_message;
  bool written = false;
  switch (format) {
    case OutputFormat::vtu:
      written = write_vtu(mesh, distance, source, &file, &writer_message, extra, input_arrays);
      break;
    case OutputFormat::vtk:
      written = write_vtk(mesh, distance, source, &file, &writer_message, extra, input_arrays);
      break;
    case OutputFormat::text: written = write_text(distance, &file, &writer_message); break;
  }
  // Writers fail in two ways: a failed write leaves its reason in file.error, refused data in
  // writer_message. The message is made before the file is discarded, as it draws on the file's
  // state.
  if (!written) {
    *message = file.error != 0 ? output_error_message(file) : writer_message;
    discard_output_file(&file);
    return false;
  }
  // The commit can fail too, so its result is the final answer.
  return commit_output_file(&file, message);
}

}  // namespace tharnwick
